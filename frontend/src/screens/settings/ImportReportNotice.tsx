// The note, shown once after the start that dealt with a staged workspace import, of what became
// of it: imported (when, and where the workspace it replaced was backed up), set aside as no
// workspace this build reads, or not applied this time; the last two say where the file is.
// The report is taken (and so cleared) once; a staging not yet dealt with has none to show.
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
  const dismiss = (
    <button type="button" data-testid="import-report-dismiss" onClick={() => setReport(null)}>
      Dismiss
    </button>
  );
  if (report.outcome === "applied") {
    return (
      <div class="notice" role="status" data-testid="import-report">
        <span>
          Workspace imported on {formatTime(report.importedAt)}. The workspace it replaced was
          backed up to <code>{report.backupPath}</code>.
        </span>
        {dismiss}
      </div>
    );
  }
  if (report.outcome === "setAside" || report.outcome === "notApplied") {
    return (
      <div class="notice error" role="alert" data-testid="import-report">
        <span>
          The workspace import staged on {formatTime(report.importedAt)} was not applied:{" "}
          {report.detail}. Your workspace is as it was.{" "}
          {report.outcome === "setAside" ? (
            <>
              The file was set aside at <code>{report.file}</code>.
            </>
          ) : (
            <>
              The file stays staged at <code>{report.file}</code> and is tried again at the next
              start.
            </>
          )}
        </span>
        {dismiss}
      </div>
    );
  }
  return null;
}
