import { commands } from "../../state/commands";

export interface UninstallButtonProps {
  id: string;
  disabled: boolean;
  call: (run: () => Promise<unknown>) => void;
}

/** The one Uninstall button of a title, on its page and in its settings tab. */
export function UninstallButton({ id, disabled, call }: UninstallButtonProps) {
  return (
    <button type="button" className="ghost danger" disabled={disabled} onClick={() => call(() => commands.uninstall(id))}>
      Uninstall
    </button>
  );
}
