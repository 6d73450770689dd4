import { useEffect, useRef, useState } from "react";
import type { AccountState, PendingSignIn } from "../../bridge/types";
import { BrandMark } from "../../chrome/BrandMark";
import { formatCountdown } from "../../format/time";
import { hostOf } from "../../format/hostOf";
import { errorMessage } from "../../state/errorMessage";
import { useCommands } from "../../state/useCommands";

type Choice = "browser" | "qr";

/** The QR code goes in as an image of the core's SVG, never as markup of the page. */
export const qrImageSource = (svg: string): string => `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;

function Orbit({ size }: { size: "small" | "big" }) {
  return (
    <div className={`orbit ${size}`} aria-hidden="true">
      <span />
      <span />
      <span />
    </div>
  );
}

function Pending({ pending }: { pending: PendingSignIn }) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, []);
  const commands = useCommands();
  const address = pending.verification_uri_complete ?? pending.verification_uri;
  // Neither a failed open nor a failed cancel is shown: the pending view stays as it is, its address
  // is on screen to type by hand, and the core ends the attempt by itself when it runs out.
  const open = (url: string) => commands.openExternal(url).catch(() => {});
  const qr = pending.qr_svg !== null && pending.qr_svg !== "";

  return (
    <div className="pending">
      {qr ? (
        <>
          <div className="qr-frame">
            <img className="qr" src={qrImageSource(pending.qr_svg!)} alt="Scan this to sign in" />
          </div>
          <div className="waiting">
            <Orbit size="small" />
            <span>Waiting for you to finish on your phone…</span>
          </div>
          <p className="pending-code">
            Scan it, or enter {pending.user_code ? <b>{pending.user_code}</b> : null}
            {address ? (
              <>
                {" at "}
                <button type="button" className="linkish" onClick={() => open(address)}>
                  {hostOf(address)}
                </button>
              </>
            ) : null}
          </p>
        </>
      ) : (
        <>
          <Orbit size="big" />
          <p className="pending-code">Waiting for the browser to finish signing you in.</p>
          {pending.authorize_url ? (
            <button type="button" className="linkish" onClick={() => open(pending.authorize_url!)}>
              Open the page again
            </button>
          ) : null}
        </>
      )}
      <p className="pending-expiry">This sign-in expires in {formatCountdown(pending.expires_at)}</p>
      <button type="button" className="ghost" onClick={() => commands.cancelLogin().catch(() => {})}>
        Cancel
      </button>
    </div>
  );
}

/** The signed-out screen: the two ways to sign in, or the attempt under way, and the last error. */
export function SignIn({ account }: { account: AccountState }) {
  const commands = useCommands();
  const [starting, setStarting] = useState<Choice | null>(null);
  const [localError, setLocalError] = useState<string | null>(null);
  // A second click before the redraw must not start a second attempt.
  const running = useRef(false);

  const start = async (choice: Choice) => {
    if (running.current) return;
    running.current = true;
    setStarting(choice);
    setLocalError(null);
    try {
      await (choice === "browser" ? commands.loginBrowser() : commands.loginQr());
    } catch (failure) {
      setLocalError(errorMessage(failure));
    } finally {
      running.current = false;
      setStarting(null);
    }
  };

  const error = localError ?? account.error;
  return (
    <div className="signin">
      <BrandMark className="signin-mark" id="signin" />
      <h1>Vexo Games</h1>
      <p className="signin-lede">Sign in once. Everything you play from here is already signed in.</p>
      {account.pending ? (
        <Pending pending={account.pending} />
      ) : (
        <div className="signin-choices">
          <button type="button" className="choice" disabled={starting !== null} onClick={() => start("browser")}>
            <span className="choice-title">Sign in with a browser</span>
            <span className="choice-note">Opens your browser. Come back when it says you can close the tab.</span>
          </button>
          <button type="button" className="choice" disabled={starting !== null} onClick={() => start("qr")}>
            <span className="choice-title">Sign in with your phone</span>
            <span className="choice-note">Shows a QR code. Scan it and finish signing in there.</span>
          </button>
        </div>
      )}
      {error !== null && error !== "" && (
        <p className="signin-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
