import { useCallback, useState } from "react";

/**
 * Remembers that one image address failed to load, and forgets it once the address changes, so a
 * broken picture falls back to the initial until a new address is tried.
 */
export function useFailedImage(url: string | null | undefined): { failed: boolean; onError: () => void } {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const current = url ?? "";
  const onError = useCallback(() => {
    if (current !== "") setFailedUrl(current);
  }, [current]);
  return { failed: current !== "" && failedUrl === current, onError };
}
