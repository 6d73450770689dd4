import type { Call } from "../../state/useCommands";

export interface UninstallButtonProps {
  id: string;
  disabled: boolean;
  call: Call;
}

/** The one Uninstall button of a title, on its page and in its settings tab. */
export function UninstallButton({ id, disabled, call }: UninstallButtonProps) {
  return (
    <button type="button" className="ghost danger" disabled={disabled} onClick={() => call((c) => c.uninstall(id))}>
      Uninstall
    </button>
  );
}
