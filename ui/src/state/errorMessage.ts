/**
 * The text the page shows for a failed call: a text as it is (the core fails with one text), an
 * error object's message, any other value in its plain text form.
 */
export function errorMessage(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** The rejection handler that hands a failed call's text to `onError`, the one way failures are shown. */
export function reportFailure(onError: (text: string) => void): (failure: unknown) => void {
  return (failure) => onError(errorMessage(failure));
}
