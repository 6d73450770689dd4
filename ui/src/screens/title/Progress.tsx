import type { InstallProgress } from "../../bridge/types";
import { formatBytes, formatRate, formatTimeLeft, percentOf } from "../../format/bytes";

function phaseText(p: InstallProgress): string {
  switch (p.phase) {
    case "downloading":
      return `${formatBytes(p.done_bytes)} of ${formatBytes(p.total_bytes)}`;
    case "verifying":
      return `Checking ${p.files_done + 1} of ${p.files_total}`;
    case "planning":
      return "Working out what changed";
    default:
      return "Finishing up";
  }
}

/** A running job's bar and lines, from the title's last progress event. */
export function Progress({ progress: p }: { progress: InstallProgress }) {
  const planning = p.phase === "planning";
  return (
    <div className="progress">
      <div className="progress-track">
        <div
          className="progress-fill"
          data-indeterminate={planning ? "true" : undefined}
          style={{ width: `${planning ? 100 : percentOf(p.done_bytes, p.total_bytes)}%` }}
        />
      </div>
      <div className="progress-line">
        <span>{phaseText(p)}</span>
        <span className="progress-right">
          {formatRate(p.bytes_per_second)}
          {p.phase === "downloading" && ` · ${formatTimeLeft(p.done_bytes, p.total_bytes, p.bytes_per_second)}`}
        </span>
      </div>
      {p.current !== "" && <div className="progress-file">{p.current}</div>}
      {p.reused_bytes > 0 && (
        <div className="progress-reused">{formatBytes(p.reused_bytes)} taken from files already on disk</div>
      )}
    </div>
  );
}
