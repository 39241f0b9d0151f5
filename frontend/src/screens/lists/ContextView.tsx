// A context: its tasks and notes in nested lists, the retro once all is done, and beside them
// the linked documents, markers and clips.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { ErrorText } from "../../ui/bits";
import { useAction, useLoad } from "../../ui/hooks";
import * as api from "./api";
import { DocumentsPanel } from "./DocumentsPanel";
import { DescriptionText } from "./ItemDetails";
import type { StrayDescription } from "./KeptDescription";
import { MarkersClips } from "./MarkersClips";
import { contextNoteSource, contextTaskSource, listData, noteItem, taskItem, type ListData } from "./sources";
import { TasksAndNotes, type Pane } from "./TasksAndNotes";
import { upsertItem, type TreeItem } from "./tree";
import "./lists.css";


export function ContextView(props: {
  notebook: NotebookRef;
  contextId: string;
  /** Told the context's unfinished tasks whenever this view's own list changes them, so a
   *  count shown elsewhere (the context's tab) agrees at once, not only after the next reload. */
  onOpenTasks?: (contextId: string, count: number) => void;
  /** Given a description being typed when the context went away under it (deleted elsewhere). */
  onLostDescription?: (lost: StrayDescription) => void;
}): JSX.Element {
  const { notebook, contextId } = props;
  const taskSource = useMemo(() => contextTaskSource(contextId), [contextId]);
  const noteSource = useMemo(() => contextNoteSource(contextId), [contextId]);
  // The details carry the context's tasks as well: one read of them per refresh, so a large
  // context is fetched once, not twice. Only the task lists come on their own.
  const details = useLoad(() => api.getContextDetails(contextId), [contextId]);
  const taskLists = useLoad(() => api.listContextTaskLists(contextId), [contextId]);
  const tasks = {
    data: useMemo(
      () =>
        details.data && taskLists.data
          ? listData(taskLists.data, details.data.tasks.map(taskItem))
          : undefined,
      [details.data, taskLists.data],
    ),
    loading: details.loading || taskLists.loading,
    error: details.error ?? taskLists.error,
    reload: () => {
      details.reload();
      taskLists.reload();
    },
    patch: (item: TreeItem) => details.update((d) => (d.id === contextId ? { ...d, tasks: upsertItem(d.tasks, item) } : d)),
  };
  const notes: ListData | undefined = useMemo(
    () => (details.data ? listData(details.data.lists, details.data.notes.map(noteItem)) : undefined),
    [details.data],
  );

  // The pane last used in this context is restored once its details arrive.
  const [pane, setPane] = useState<Pane>("tasks");
  const restoredFor = useRef<string | null>(null);
  useEffect(() => {
    const data = details.data;
    if (!data || data.id !== contextId || restoredFor.current === contextId) return;
    restoredFor.current = contextId;
    if (data.view === "tasks" || data.view === "notes") setPane(data.view);
  }, [details.data, contextId]);
  const choosePane = (next: Pane) => {
    setPane(next);
    api.updateViewState(contextId, { view: next }).catch(() => undefined);
  };

  const counts = useMemo(() => {
    const result = { open: 0, in_progress: 0, urgent: 0, completed: 0, total: 0 };
    for (const item of tasks.data?.items ?? []) {
      result.total++;
      const status = item.status as keyof typeof result;
      if (status in result && status !== "total") result[status]++;
    }
    return result;
  }, [tasks.data]);
  const allDone = counts.total > 0 && counts.completed === counts.total;
  const onOpenTasks = props.onOpenTasks;
  useEffect(() => {
    if (tasks.data) onOpenTasks?.(contextId, counts.total - counts.completed);
  }, [counts, contextId, onOpenTasks, tasks.data]);
  const data = details.data;

  return (
    <section class="screen context-view" data-testid="context-view" data-context-id={contextId} aria-label={data?.name ?? "Context"}>
      <header class="cv-header">
        <h2>{data?.name ?? "…"}</h2>
        {data ? <span class="badge">{data.status}</span> : null}
        <span class="cv-counts" data-testid="task-counts" aria-label="Task counts">
          <span class="badge" title="Unfinished tasks">{counts.total - counts.completed} to do</span>
          {counts.urgent > 0 ? <span class="badge status-badge-urgent">{counts.urgent} urgent</span> : null}
          {counts.in_progress > 0 ? <span class="badge status-badge-in_progress">{counts.in_progress} in progress</span> : null}
          <span class="badge" title="Completed tasks">{counts.completed} / {counts.total} done</span>
        </span>
      </header>
      {data?.description ? <DescriptionText class="muted cv-description" testId="context-description" text={data.description} /> : null}
      <ErrorText error={details.error} />
      <div class="cv-body">
        <div class="cv-main">
          {data && (allDone || data.retro || data.status === "completed") ? (
            <Retro contextId={contextId} saved={data.retro ?? ""} reload={details.reload} />
          ) : null}
          <TasksAndNotes
            label="Tasks and notes"
            pane={pane}
            onPane={choosePane}
            tasks={{ source: taskSource, ...tasks, label: "Tasks", count: counts.total - counts.completed }}
            notes={{
              source: noteSource,
              data: notes,
              loading: details.loading,
              error: null,
              reload: details.reload,
              // An answer for the context shown before is not this one's.
              patch: (item) => details.update((d) => (d.id === contextId ? { ...d, notes: upsertItem(d.notes, item) } : d)),
              label: "Notes",
              count: data?.notes.length,
            }}
            notebook={notebook}
            contextId={contextId}
            onLostWithList={(lost) => props.onLostDescription?.({ ...lost, contextName: data?.name ?? "" })}
          />
        </div>
        <aside class="cv-side">
          {data ? (
            <DocumentsPanel
              notebook={notebook}
              contextId={contextId}
              documents={data.documents}
              folders={data.linkedFolders}
              reload={details.reload}
            />
          ) : null}
          <MarkersClips notebook={notebook} />
        </aside>
      </div>
    </section>
  );
}

function Retro(props: { contextId: string; saved: string; reload: () => void }): JSX.Element {
  const [text, setText] = useState(props.saved);
  const action = useAction();
  // A retro saved elsewhere replaces the text unless the user has changed it here.
  const lastSaved = useRef(props.saved);
  useEffect(() => {
    if (text === lastSaved.current) setText(props.saved);
    lastSaved.current = props.saved;
  }, [props.saved]);
  const dirty = text !== props.saved;
  const save = async () => {
    await action.run(() => api.updateRetro(props.contextId, text));
    props.reload();
  };
  return (
    <section class="cv-retro" aria-label="Retro">
      <label>
        <strong>Retro</strong> <span class="muted">— what went well, what to change (Ctrl+Enter saves)</span>
        <textarea
          data-testid="retro-input"
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void save();
            }
          }}
        />
      </label>
      <div class="toolbar">
        <button type="button" class="primary" data-testid="retro-save" disabled={!dirty || action.busy} title="Save retro (Ctrl+Enter)" onClick={() => void save()}>
          Save retro
        </button>
        <ErrorText error={action.error} />
      </div>
    </section>
  );
}
