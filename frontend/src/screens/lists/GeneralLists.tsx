// The notebook's general tasks and notes, outside any context.
import type { JSX } from "preact";
import { useMemo, useState } from "preact/hooks";
import type { NotebookRef } from "../../app/store";
import { Tabs } from "../../ui/bits";
import { useLoad } from "../../ui/hooks";
import { NestedList } from "./NestedList";
import { projectNoteSource, projectTaskSource } from "./sources";
import "./lists.css";

type Pane = "tasks" | "notes";

export function GeneralLists(props: { notebook: NotebookRef }): JSX.Element {
  const { notebook } = props;
  const taskSource = useMemo(() => projectTaskSource(notebook.id), [notebook.id]);
  const noteSource = useMemo(() => projectNoteSource(notebook.id), [notebook.id]);
  const [pane, setPane] = useState<Pane>("tasks");
  const tasks = useLoad(() => taskSource.load(), [taskSource]);
  const notes = useLoad(() => noteSource.load(), [noteSource]);
  const open = (tasks.data?.items ?? []).filter((t) => t.status !== "completed").length;
  return (
    <section class="screen general-lists" data-testid="general-lists" aria-label={`${notebook.name}: general lists`}>
      <Tabs
        label="General tasks and notes"
        tabs={[
          { id: "tasks", title: "Tasks", count: open },
          { id: "notes", title: "Notes", count: notes.data?.items.length },
        ]}
        selected={pane}
        onSelect={setPane}
      />
      {pane === "tasks" ? (
        <NestedList
          key="tasks"
          source={taskSource}
          data={tasks.data}
          loading={tasks.loading}
          error={tasks.error}
          reload={tasks.reload}
          notebook={notebook}
          contextId={null}
          label="General tasks"
        />
      ) : (
        <NestedList
          key="notes"
          source={noteSource}
          data={notes.data}
          loading={notes.loading}
          error={notes.error}
          reload={notes.reload}
          notebook={notebook}
          contextId={null}
          label="General notes"
        />
      )}
    </section>
  );
}
