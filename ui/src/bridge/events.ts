import { checkPayload } from "./payloads";
import { listen } from "./shell";
import type { EventName, EventPayloads } from "./types";

/**
 * Listens to one of the core's events; the handler gets the payload alone, once it has been checked
 * against its table. A payload that does not fit is logged and dropped: no screen sees it.
 * Resolves with the operation that removes the listener.
 */
export function onEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<() => void> {
  return listen(event, (payload) => {
    const checked = checkPayload(event, payload);
    if (checked.ok) handler(checked.value);
    else console.warn(`dropped a "${event}" event whose payload does not fit: ${checked.why}`);
  });
}
