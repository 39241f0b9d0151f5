// The note, shown once after a restart that imported a workspace, of when it happened and
// where the workspace it replaced was backed up. The report is taken (and so cleared) once.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { takeLastImportReport, type ImportReport } from "./api";
import { formatTime } from "./format";
import "./settings.css";

export function ImportReportNotice(): JSX.Element | null {
  const [report, setReport] = useState<ImportReport | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    takeLastImportReport().then(
      (found) => live && setReport(found),
      (failure) => live && setError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (error) {
    return (
      <div class="notice error" role="alert" data-testid="import-report-error">
        The report of the last workspace import could not be read: {error}
        <button type="button" onClick={() => setError(null)}>
          Dismiss
        </button>
      </div>
    );
  }
  if (!report) return null;
  return (
    <div class="notice" role="status" data-testid="import-report">
      <span>
        Workspace imported on {formatTime(report.importedAt)}. The workspace it replaced was backed
        up to <code>{report.backupPath}</code>.
      </span>
      <button type="button" data-testid="import-report-dismiss" onClick={() => setReport(null)}>
        Dismiss
      </button>
    </div>
  );
}
