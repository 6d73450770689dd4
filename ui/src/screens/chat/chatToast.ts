import { useEffect } from "react";
import { onEvent } from "../../bridge/events";
import type { RootController } from "../../state/controller";
import { playerIdOf } from "../../state/derived";

/**
 * While a player is signed in, a whisper from somebody else raises a toast when the friends panel
 * is hidden; a newer one replaces it. The panel flag and the friends are read as they are when the
 * message comes.
 */
export function useChatToast(controller: RootController, playerId: string | null): void {
  useEffect(() => {
    if (playerId === null) return;
    let alive = true;
    let unlisten: (() => void) | null = null;
    onEvent("chat", (m) => {
      if (!alive) return;
      const state = controller.getState();
      const me = playerIdOf(state) ?? playerId;
      const mine = m.from_id === me;
      const other = mine ? m.to_id : m.from_id;
      if (other === "" || mine || state.friendsShown) return;
      const sender = state.friends.friends.find((f) => f.id === m.from_id)?.gamename ?? "A friend";
      controller.pushToast({
        kind: "chat",
        body: `${sender}: ${m.body}`,
        action: { label: "Open", run: () => controller.setFlag("friendsShown", true) },
      });
    }).then(
      (off) => {
        if (alive) unlisten = off;
        else off();
      },
      // Registering fails only without a bridge, which the root's snapshot failure already reports.
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [controller, playerId]);
}
