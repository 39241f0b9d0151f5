// The notebook's general tasks and notes, outside any context.
import type { JSX } from "preact";
import { useMemo, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { useLoad } from "../../ui/hooks";
import { projectNoteSource, projectTaskSource } from "./sources";
import { TasksAndNotes, type Pane } from "./TasksAndNotes";
import { upsertItem, type TreeItem } from "./tree";
import "./lists.css";


export function GeneralLists(props: { notebook: NotebookRef }): JSX.Element {
  const { notebook } = props;
  const taskSource = useMemo(() => projectTaskSource(notebook.id), [notebook.id]);
  const noteSource = useMemo(() => projectNoteSource(notebook.id), [notebook.id]);
  const [pane, setPane] = useState<Pane>("tasks");
  const tasks = useLoad(() => taskSource.load(), [taskSource]);
  const notes = useLoad(() => noteSource.load(), [noteSource]);
  const patchOf = (loaded: typeof tasks) => (item: TreeItem) =>
    loaded.update((d) => ({ ...d, items: upsertItem(d.items, item) }));
  const open = (tasks.data?.items ?? []).filter((t) => t.status !== "completed").length;
  return (
    <section class="screen general-lists" data-testid="general-lists" aria-label={`${notebook.name}: general lists`}>
      <TasksAndNotes
        label="General tasks and notes"
        pane={pane}
        onPane={setPane}
        tasks={{ source: taskSource, ...tasks, patch: patchOf(tasks), label: "General tasks", count: open }}
        notes={{ source: noteSource, ...notes, patch: patchOf(notes), label: "General notes", count: notes.data?.items.length }}
        notebook={notebook}
        contextId={null}
      />
    </section>
  );
}
