// The two panes every owner of lists shows, tasks and notes, with tabs to switch between them:
// a context's and the notebook's general ones.
import type { JSX } from "preact";
import type { NotebookRef } from "../../app/store";
import { Tabs } from "../../ui/bits";
import { NestedList, type NestedListProps } from "./NestedList";
import type { ListData, ListSource } from "./sources";
import type { TreeItem } from "./tree";
import { listKey, useEntryAdds, type EntryAdd } from "../../ui/quickEntry";
import { whenMayLeave } from "../../app/leaving";

export type Pane = "tasks" | "notes";

/** One pane's list: where it comes from and what was loaded of it. */
export interface PaneList {
  source: ListSource;
  data: ListData | undefined;
  loading: boolean;
  error: string | null;
  reload: () => void;
  /** Writes one item as stored into what is shown. */
  patch?: (item: TreeItem) => void;
  label: string;
  /** Shown on the pane's tab. */
  count: number | undefined;
}

export function TasksAndNotes(props: {
  label: string;
  pane: Pane;
  onPane: (pane: Pane) => void;
  tasks: PaneList;
  notes: PaneList;
  notebook: NotebookRef;
  /** The context that owns the lists; null for the notebook's general lists. */
  contextId: string | null;
  onLostWithList?: NestedListProps["onLostWithList"];
}): JSX.Element {
  const list = props.pane === "tasks" ? props.tasks : props.notes;
  // Titles typed into a pane that is not shown now still say so on its tab.
  const taskAdds = useEntryAdds(listKey(props.tasks.source.scope, props.tasks.source.ownerId, props.tasks.source.itemKind));
  const noteAdds = useEntryAdds(listKey(props.notes.source.scope, props.notes.source.ownerId, props.notes.source.itemKind));
  return (
    <>
      <Tabs
        label={props.label}
        tabs={[
          { id: "tasks", title: "Tasks", count: props.tasks.count, flag: addsFlag(taskAdds) },
          { id: "notes", title: "Notes", count: props.notes.count, flag: addsFlag(noteAdds) },
        ]}
        selected={props.pane}
        // The other pane takes the one shown, and a description typed there, away.
        onSelect={(pane) => whenMayLeave(() => props.onPane(pane))}
      />
      <NestedList
        key={`${props.pane}-${props.contextId ?? ""}`}
        source={list.source}
        data={list.data}
        loading={list.loading}
        error={list.error}
        reload={list.reload}
        patch={list.patch}
        notebook={props.notebook}
        contextId={props.contextId}
        label={list.label}
        onLostWithList={props.onLostWithList}
      />
    </>
  );
}

/** What a tab says of its titles not yet added: refused ones first, as they need the person. */
export function addsFlag(adds: readonly EntryAdd[]): string | undefined {
  const failed = adds.filter((a) => a.state === "failed").length;
  if (failed > 0) return `${failed} not added`;
  return adds.length > 0 ? `${adds.length} adding` : undefined;
}
