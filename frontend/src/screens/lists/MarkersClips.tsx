// The notebook's markers (coloured tags on paths) and clips (saved texts), beside a context.
import type { JSX } from "preact";
import type { NotebookRef } from "../../app/store";
import { navigate } from "../../app/leaving";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import { Empty, ErrorText, ToolButton } from "../../ui/bits";
import { useAction, useLoad } from "../../ui/hooks";
import * as api from "./api";
import { absolutePath } from "./DocumentsPanel";

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export function MarkersClips(props: { notebook: NotebookRef }): JSX.Element {
  const { notebook } = props;
  const markers = useLoad(() => api.getMarkers(notebook.id), [notebook.id]);
  const clips = useLoad(() => api.getClips(notebook.id), [notebook.id]);
  const action = useAction();
  const run = async (work: () => Promise<unknown>) => {
    await action.run(work);
    markers.reload();
    clips.reload();
  };

  const editMarker = async (marker: api.Marker) => {
    const saved = await promptAndApply("Marker label", "Label", marker.label ?? "", "Save", async (label) => {
      await api.upsertMarker({ ...marker, label: label.trim() || null });
      return true;
    });
    if (saved) markers.reload();
  };

  const editClip = async (clip?: api.Clip) => {
    const name = await promptAndApply(clip ? "Rename clip" : "New clip", "Name", clip?.name ?? "", "Next", (typed) => {
      if (!typed.trim()) throw new Error("A clip needs a name.");
      return typed.trim();
    });
    if (name === null) return;
    // Clips are snippets: several lines, kept as typed.
    const id = clip?.id ?? newId();
    const saved = await promptAndApply("Clip text", "Text (Ctrl+Enter saves)", clip?.content ?? "", "Save", async (content) => {
      await api.upsertClip({
        id,
        projectId: notebook.id,
        name,
        description: clip?.description ?? null,
        content,
      });
      return true;
    }, true);
    if (saved) clips.reload();
  };

  return (
    <>
      <section class="side-panel" data-testid="markers-panel" aria-label="Markers">
        <h3>Markers</h3>
        <ErrorText error={markers.error ?? action.error} />
        {markers.data && markers.data.length === 0 ? <Empty>No markers.</Empty> : null}
        <ul>
          {(markers.data ?? []).map((marker) => (
            <li key={marker.id} data-testid="marker-row">
              <span class="marker-swatch" style={{ background: marker.color }} />
              <button
                type="button"
                class="link grow"
                title={marker.description ?? marker.entityPath}
                onClick={() => void navigate({ view: "files", openDocumentPath: absolutePath(notebook, marker.entityPath) })}
              >
                {marker.label || marker.entityPath.split("/").pop()}
              </button>
              <ToolButton label="Edit label" onClick={() => void editMarker(marker)}>✎</ToolButton>
              <ToolButton
                label="Remove marker"
                onClick={async () => {
                  if (await confirmAction("Remove marker", `Remove the marker on “${marker.entityPath}”?`, "Remove", true)) {
                    await run(() => api.deleteMarker(marker.id));
                  }
                }}
              >
                ×
              </ToolButton>
            </li>
          ))}
        </ul>
      </section>
      <section class="side-panel" data-testid="clips-panel" aria-label="Clips">
        <h3>Clips</h3>
        <div class="toolbar">
          <ToolButton label="New clip" onClick={() => void editClip()} />
        </div>
        <ErrorText error={clips.error} />
        {clips.data && clips.data.length === 0 ? <Empty>No clips.</Empty> : null}
        <ul>
          {(clips.data ?? []).map((clip) => (
            <li key={clip.id} data-testid="clip-row">
              <span class="grow" title={clip.content}>{clip.name}</span>
              <ToolButton
                label="Copy text"
                onClick={() => void action.run(() => navigator.clipboard.writeText(clip.content))}
              >
                Copy
              </ToolButton>
              <ToolButton label="Edit clip" onClick={() => void editClip(clip)}>✎</ToolButton>
              <ToolButton
                label="Delete clip"
                onClick={async () => {
                  if (await confirmAction("Delete clip", `Delete the clip “${clip.name}”?`, "Delete", true)) {
                    await run(() => api.deleteClip(clip.id));
                  }
                }}
              >
                ×
              </ToolButton>
            </li>
          ))}
        </ul>
      </section>
    </>
  );
}
