// A window of its own for one resource. A file is read and shown as in the files screen;
// relative links to other documents open in this same window.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { ToolButton } from "../../ui/bits";
import { useShortcuts } from "../../ui/hooks";
import { mayLeave } from "../../app/leaving";
import { DocumentView } from "./DocumentView";
import { baseName } from "./paths";
import "./files.css";

export function PreviewWindow(props: { resourceId: string; resourceType: string }): JSX.Element {
  const [path, setPath] = useState(props.resourceId);
  // The person's "read it again" (F5, Reload), which asks before unsaved edits go.
  const [reloadRequest, setReloadRequest] = useState(0);
  useEffect(() => setPath(props.resourceId), [props.resourceId]);
  useEffect(() => {
    if (path) document.title = baseName(path);
  }, [path]);
  useShortcuts([{ keys: "F5", description: "Read the file again", run: () => setReloadRequest((t) => t + 1) }], []);

  if (props.resourceType !== "file") {
    return (
      <section class="screen" data-testid="preview-window">
        <p class="error" role="alert" data-testid="error">
          This window cannot show a resource of type “{props.resourceType || "none"}”.
        </p>
      </section>
    );
  }
  if (!path) {
    return (
      <section class="screen" data-testid="preview-window">
        <p class="error" role="alert" data-testid="error">No file was named for this window.</p>
      </section>
    );
  }
  return (
    <section class="screen preview-window" data-testid="preview-window">
      <div class="toolbar">
        {path !== props.resourceId ? (
          <ToolButton label="Back to the first document" onClick={() => setPath(props.resourceId)} testId="preview-back">Back</ToolButton>
        ) : null}
        <ToolButton label="Read the file again" shortcut="F5" onClick={() => setReloadRequest((t) => t + 1)} testId="preview-reload">Reload</ToolButton>
      </div>
      <DocumentView key={path} path={path} notebook={null} onOpenDocument={(next) => void mayLeave().then((leave) => leave && setPath(next))} reloadRequest={reloadRequest} inWindow />
    </section>
  );
}
