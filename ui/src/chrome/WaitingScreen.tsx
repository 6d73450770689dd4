export function WaitingScreen() {
  return (
    <div className="waiting-screen">
      <div className="orbit big" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
      <p>Picking up where you left off…</p>
    </div>
  );
}
