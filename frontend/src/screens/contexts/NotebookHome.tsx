// A notebook's home: its contexts as tabs, by status (active, next, archived, completed) or by
// group, with the selected context shown below (or the notebook's general lists when the
// "General" tab is chosen). The status or group shown is remembered per notebook; the selected
// context is the window's (appStore.contextId), kept by id across reloads.
import type { JSX } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { appStore, useApp, type NotebookRef } from "../../app/store";
import { navigate, whenMayLeave } from "../../app/leaving";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import { useAction, useLoad, useShortcuts } from "../../ui/hooks";
import { VirtualList } from "../../ui/VirtualList";
import { Empty, ErrorText, Loading, Tabs, ToolButton } from "../../ui/bits";
import { ContextView } from "../lists/ContextView";
import { KeptDescription, type LostDescription, type StrayDescription } from "../lists/KeptDescription";
import { addsFlag } from "../lists/TasksAndNotes";
import { copyText, EntryAdds } from "../../ui/EntryAdds";
import {
  dismissAdd,
  draftFocusTaken,
  entryMark,
  forgetLanded,
  ownerPrefix,
  queueAdd,
  refuseAdd,
  setDraft,
  useEntryAdds,
  useEntryDrafts,
  useLanded,
} from "../../ui/quickEntry";
import { contextNoteSource, contextTaskSource } from "../lists/sources";
import { GeneralLists } from "../lists/GeneralLists";
import { ActionMenu, type MenuItem } from "../notebooks/ActionMenu";
import { openInOwnWindow } from "../notebooks/api";
import type { ContextHit } from "../../generated/replies";
import {
  createContext,
  deleteContext,
  getContextView,
  getContexts,
  getTaskCounts,
  listGroups,
  markWelcome,
  moveBefore,
  moveBy,
  reorderGroup,
  reorderTabs,
  scaffoldStartingFolders,
  searchContexts,
  setArchived,
  setCompleted,
  setContextView,
  setNext,
  setTabVisible,
  statuses,
  updateRetro,
  type Context,
  type ContextStatus,
  type Group,
} from "./api";
import { ContextGroupsDialog, EditContextDialog, GroupsDialog, NewContextDialog, askRetro } from "./ContextDialogs";
import "./contexts.css";

const statusTitles: Record<ContextStatus, string> = {
  active: "Active",
  next: "Next",
  archived: "Archived",
  completed: "Completed",
};

interface HomeData {
  contexts: Context[];
  counts: Map<string, number>;
  groups: Group[];
  /** The quick entry's mark as the load began: titles that landed up to it are in what it read. */
  mark: number;
}

async function loadHome(projectId: string): Promise<HomeData> {
  const mark = entryMark();
  const [contexts, counts, groups] = await Promise.all([getContexts(projectId), getTaskCounts(projectId), listGroups(projectId)]);
  return { contexts, counts: new Map(counts.map((c) => [c.contextId, c.count])), groups, mark };
}

const byTabOrder = (a: Context, b: Context) =>
  (a.tabOrder ?? Number.MAX_SAFE_INTEGER) - (b.tabOrder ?? Number.MAX_SAFE_INTEGER) || a.name.localeCompare(b.name);
const byNewest = (key: "updatedAt" | "completedAt") => (a: Context, b: Context) => (b[key] ?? 0) - (a[key] ?? 0);

/** The contexts a view shows, in the order shown. */
export function contextsOfView(view: string, contexts: readonly Context[], groups: readonly Group[]): Context[] {
  const of = (status: ContextStatus) => contexts.filter((c) => c.status === status);
  switch (view) {
    case "active":
      // A completed context whose tab the user chose to show sits after the active ones.
      return [...of("active").sort(byTabOrder), ...of("completed").filter((c) => c.tabOrder !== null).sort(byTabOrder)];
    case "next":
      return of("next").sort(byTabOrder);
    case "archived":
      return of("archived").sort(byNewest("updatedAt"));
    case "completed":
      return of("completed").sort(byNewest("completedAt"));
  }
  const group = groups.find((g) => `group:${g.id}` === view);
  if (!group) return [];
  const byId = new Map(contexts.map((c) => [c.id, c]));
  return [...group.members].sort((a, b) => a.position - b.position).flatMap((m) => byId.get(m.contextId) ?? []);
}

/** The view a context lives in when it is not in the view shown. */
function homeViewOf(context: Context): string {
  return context.status === "completed" && context.tabOrder !== null ? "active" : context.status;
}

/** Only active/next and groups are remembered by the notebook; the other views are for a visit. */
const remembered = (view: string) => view === "active" || view === "next" || view.startsWith("group:");

/** A selected context that another program (the tool, an agent) took out of the view shown. */
interface GoneContext {
  id: string;
  name: string;
  /** What became of it, as the notice says it: "completed", "archived", "deleted", … */
  what: string;
  /**
   * The quick entry's mark when it was last read as active or next: titles that landed after
   * it may have gone in after it was taken away, so the notice names them.
   */
  since: number;
}

function whatBecameOf(context: Context | undefined): string {
  if (!context) return "deleted";
  switch (context.status) {
    case "completed":
      return "completed";
    case "archived":
      return "archived";
    case "next":
      return "moved to Next";
    default:
      return "moved out of this view";
  }
}

type DialogState =
  | { kind: "new" | "groups" }
  | { kind: "edit" | "context-groups"; context: Context }
  | null;

export function NotebookHome(props: { notebook: NotebookRef }): JSX.Element {
  const notebook = props.notebook;
  const projectId = notebook.id;
  const loaded = useLoad(() => loadHome(projectId), [projectId]);
  const { update: updateHome } = loaded;
  // The open context's view knows its unfinished tasks first; its tab shows them at once.
  const setOpenTasks = useCallback(
    (id: string, count: number) =>
      updateHome((home) => {
        if ((home.counts.get(id) ?? 0) === count) return home;
        const counts = new Map(home.counts);
        counts.set(id, count);
        return { ...home, counts };
      }),
    [updateHome],
  );
  const contextId = useApp((s) => s.contextId);
  const [view, setView] = useState<string | null>(null);
  const [pendingOrder, setPendingOrder] = useState<{ view: string; ids: string[] } | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [gone, setGone] = useState<GoneContext | null>(null);
  // Descriptions being typed when their context went away under them, kept until let go.
  const [strays, setStrays] = useState<readonly (LostDescription & StrayDescription)[]>([]);
  const strayId = useRef(0);
  const keepStray = useCallback((lost: StrayDescription) => setStrays((all) => [...all, { ...lost, id: ++strayId.current }]), []);
  const goneRef = useRef(gone);
  goneRef.current = gone;
  // The context shown last, for the name of one deleted meanwhile; the one whose status this
  // window is changing itself, which needs no notice; the view the last check saw.
  const lastSelected = useRef<Context | null>(null);
  const ownChange = useRef<string | null>(null);
  const checkedView = useRef<string | null>(null);
  // By context: the mark of the last load that read it active or next (see GoneContext.since).
  const liveAt = useRef(new Map<string, number>());
  const contextAdds = useEntryAdds("context:");
  const [listActive, setListActive] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const action = useAction();
  const placed = useRef<string | null>(null);
  const tabStrip = useRef<HTMLDivElement>(null);
  const dragId = useRef<string | null>(null);

  // The remembered view of this notebook; "active" when none or when it cannot be read.
  useEffect(() => {
    let current = true;
    setView(null);
    setGone(null);
    // Another notebook is shown once the person let go of what was kept (the guard asked).
    setStrays([]);
    placed.current = null;
    getContextView(projectId).then(
      (saved) => current && setView(saved ?? "active"),
      () => current && setView("active"),
    );
    return () => {
      current = false;
    };
  }, [projectId]);

  const data = loaded.data;
  useEffect(() => setPendingOrder(null), [data]);

  const list = useMemo(() => {
    if (!data || !view) return [];
    const shown = contextsOfView(view, data.contexts, data.groups);
    if (pendingOrder?.view !== view) return shown;
    const byId = new Map(shown.map((c) => [c.id, c]));
    const ordered = pendingOrder.ids.flatMap((id) => byId.get(id) ?? []);
    return [...ordered, ...shown.filter((c) => !pendingOrder.ids.includes(c.id))];
  }, [data, view, pendingOrder]);

  // After a load: a remembered group that is gone falls back to "active"; the first time a
  // notebook is shown, a context given by the window route brings its own view; later, a
  // selected context that left the view (deleted, moved elsewhere) gives way to "General".
  useEffect(() => {
    if (!data || !view) return;
    if (view.startsWith("group:") && !data.groups.some((g) => `group:${g.id}` === view)) {
      setView("active");
      return;
    }
    const selected = contextId ? data.contexts.find((c) => c.id === contextId) : undefined;
    if (placed.current !== projectId) {
      placed.current = projectId;
      if (selected && !list.some((c) => c.id === selected.id)) {
        setView(homeViewOf(selected));
        return;
      }
    }
    // Left because the person chose another view: no surprise. Left while the view stayed: the
    // person is told what happened, and what they were typing there is kept (GoneNotice).
    const viewChanged = checkedView.current !== view;
    checkedView.current = view;
    // The context the notice is about (or is about to be) is not live for it: the titles
    // that landed there stay named until the notice goes, wherever the context went.
    const leaving = contextId && !list.some((c) => c.id === contextId) ? contextId : null;
    const toldId = goneRef.current?.id ?? null;
    const live = new Set<string>();
    for (const c of data.contexts) {
      if (c.status !== "active" && c.status !== "next") continue;
      if (c.id === leaving || c.id === toldId) continue;
      liveAt.current.set(c.id, Math.max(data.mark, liveAt.current.get(c.id) ?? 0));
      live.add(ownerPrefix("context", c.id));
    }
    // Seen landing in a live context: nothing more to say about them.
    forgetLanded((key) => live.has(key.slice(0, key.lastIndexOf(":") + 1)), data.mark);
    if (contextId && !list.some((c) => c.id === contextId)) {
      const now = data.contexts.find((c) => c.id === contextId);
      const before = lastSelected.current?.id === contextId ? lastSelected.current : now;
      if (!viewChanged && ownChange.current !== contextId) {
        setGone({ id: contextId, name: (now ?? before)?.name ?? "", what: whatBecameOf(now), since: liveAt.current.get(contextId) ?? 0 });
      }
      appStore.set({ contextId: null });
    }
    // Put back where it was (the tool made it active again): the notice no longer holds, and
    // the context comes back into view when no other was chosen meanwhile, with what was kept.
    const told = goneRef.current;
    if (told && list.some((c) => c.id === told.id)) {
      setGone(null);
      if (!contextId) appStore.set({ contextId: told.id });
    }
    if (ownChange.current && !data.contexts.some((c) => c.id === ownChange.current && list.includes(c))) ownChange.current = null;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data, view]);

  // Another context, or another view of them, takes the one shown away: a description being
  // typed there passes the guard first.
  const select = (id: string | null) => navigate({ contextId: id });

  const showView = (next: string) => {
    setView(next);
    if (remembered(next)) void action.run(() => setContextView(projectId, next));
  };
  const chooseView = (next: string) => whenMayLeave(() => showView(next));

  /** Shows a context, switching to its view when the one shown does not hold it. */
  const show = (id: string) => {
    const context = data?.contexts.find((c) => c.id === id);
    if (!context) return;
    whenMayLeave(() => {
      if (!list.some((c) => c.id === id)) showView(homeViewOf(context));
      appStore.set({ contextId: id });
    });
  };

  const newContext = async () => {
    action.clear();
    const made = await promptAndApply("New context", "Name", "", "Create", (name) => {
      if (!name.trim()) throw new Error("A context needs a name.");
      return createContext(projectId, name.trim());
    });
    if (made) created(made, []);
  };

  const created = (made: Context, warnings: string[]) => {
    setDialog(null);
    setNotice(warnings.length ? warnings.join("\n") : null);
    whenMayLeave(() => {
      if (view !== "active") showView("active");
      appStore.set({ contextId: made.id });
    });
    loaded.reload();
  };

  const selected = data?.contexts.find((c) => c.id === contextId) ?? null;
  if (selected) lastSelected.current = selected;
  /** Runs a change of the context's status asked for in this window: its leaving is expected. */
  const own = <T,>(c: Context, work: () => Promise<T>): Promise<T> => {
    ownChange.current = c.id;
    return work();
  };

  // Order of the tabs that can be moved in this view, and how the new order is stored.
  const reorderable = (context: Context): boolean =>
    view === "active" || view === "next" ? context.status === view : !!view?.startsWith("group:");
  const storeOrder = (ids: string[]) => {
    if (!view) return;
    setPendingOrder({ view, ids });
    const work =
      view === "active" || view === "next"
        ? reorderTabs(projectId, ids, view)
        : reorderGroup(view.slice("group:".length), ids);
    void action.run(() => work).then(() => loaded.reload());
  };
  const movableIds = () => list.filter(reorderable).map((c) => c.id);

  const moveTab = (context: Context, by: -1 | 1) => {
    if (!reorderable(context)) return;
    const ids = movableIds();
    const order = moveBy(ids, ids.indexOf(context.id), by);
    if (order) storeOrder(order);
  };

  const focusTab = (id: string | null) =>
    requestAnimationFrame(() =>
      tabStrip.current
        ?.querySelector<HTMLElement>(id ? `[data-context-id="${CSS.escape(id)}"]` : '[data-testid="general-tab"]')
        ?.focus(),
    );

  const onTabKey = (event: KeyboardEvent, context: Context | null) => {
    const ids: (string | null)[] = [null, ...list.map((c) => c.id)];
    const at = ids.indexOf(context?.id ?? null);
    if (event.altKey && context && (event.key === "ArrowLeft" || event.key === "ArrowRight")) {
      event.preventDefault();
      event.stopPropagation();
      moveTab(context, event.key === "ArrowLeft" ? -1 : 1);
      focusTab(context.id);
      return;
    }
    let next = -1;
    if (event.key === "ArrowRight") next = (at + 1) % ids.length;
    else if (event.key === "ArrowLeft") next = (at - 1 + ids.length) % ids.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = ids.length - 1;
    else if ((event.key === "F10" && event.shiftKey) || event.key === "ContextMenu") {
      event.preventDefault();
      if (context) {
        select(context.id);
        setMenuOpen(true);
      }
      return;
    } else return;
    event.preventDefault();
    const id = ids[next] ?? null;
    // Kept where it was when the person keeps what they typed: the focus goes back to it.
    void select(id).then((shown) => shown && focusTab(id));
  };

  const complete = async (c: Context) => {
    action.clear();
    await askRetro(`Complete ${c.name}`, "", "Complete", (retro) => own(c, () => setCompleted(c.id, true, retro.trim() || null)));
  };

  const contextItems = (c: Context): MenuItem[] => {
    // A change that takes the context out of the view shown takes what is typed there with it.
    const away = (work: () => unknown) => () => whenMayLeave(() => void work());
    const items: (MenuItem | false)[] = [
      { label: "Rename / describe / kind…", run: () => setDialog({ kind: "edit", context: c }), shortcut: "F2" },
      c.status === "active" && !c.isWelcome && { label: "Move to Next", run: away(() => action.run(() => own(c, () => setNext(c.id, true)))) },
      c.status === "next" && { label: "Move to Active", run: away(() => action.run(() => own(c, () => setNext(c.id, false)))) },
      (c.status === "active" || c.status === "next") && { label: "Archive", run: away(() => action.run(() => own(c, () => setArchived(c.id, true)))) },
      c.status === "archived" && { label: "Unarchive", run: away(() => action.run(() => own(c, () => setArchived(c.id, false)))) },
      c.status !== "completed" && { label: "Complete…", run: away(() => complete(c)), testId: "context-complete" },
      c.status === "completed" && { label: "Reopen", run: away(() => action.run(() => own(c, () => setCompleted(c.id, false, null)))) },
      c.status === "completed" && {
        label: "Edit retro…",
        run: async () => {
          action.clear();
          await askRetro(`Retro of ${c.name}`, c.retro ?? "", "Save", (retro) => updateRetro(c.id, retro));
        },
      },
      c.status === "completed" && {
        label: c.tabOrder === null ? "Show its tab with the active ones" : "Hide its tab",
        run: () => void action.run(() => setTabVisible(c.id, c.tabOrder === null)),
      },
      !c.isWelcome && { label: "Mark as the Welcome context", run: () => void action.run(() => markWelcome(c.id)) },
      startingFolderTarget(c) !== null && {
        label: "Add the kind's starting folders",
        run: async () => {
          const result = await action.run(() => scaffoldStartingFolders(startingFolderTarget(c)!, c.kind!));
          if (result) setNotice(describeScaffold(result));
        },
      },
      { label: "Groups…", run: () => setDialog({ kind: "context-groups", context: c }) },
      { label: "Open in own window", run: () => void action.run(() => openInOwnWindow(notebook, c.id)) },
      {
        label: "Delete…",
        danger: true,
        run: away(async () => {
          const ok = await confirmAction(
            "Delete context?",
            `Delete "${c.name}" with its notes, tasks and links? Its files stay. This cannot be undone.`,
            "Delete",
            true,
          );
          if (!ok) return;
          const done = await action.run(() => own(c, () => deleteContext(c.id)));
          if (done !== undefined && appStore.get().contextId === c.id) appStore.set({ contextId: null });
        }),
      },
    ];
    return items.filter((i): i is MenuItem => !!i);
  };

  // Dragging tabs, listened to on the strip: the drop target's place takes the dragged tab.
  const dropRef = useRef<(moving: string, target: string) => void>(() => {});
  dropRef.current = (moving, target) => {
    const byId = new Map(list.map((c) => [c.id, c]));
    const over = byId.get(target);
    const dragged = byId.get(moving);
    if (!over || !dragged || moving === target || !reorderable(over) || !reorderable(dragged)) return;
    storeOrder(moveBefore(movableIds(), moving, target));
  };
  useEffect(() => {
    const strip = tabStrip.current;
    if (!strip) return;
    const idOf = (event: Event) =>
      (event.target as HTMLElement | null)?.closest?.<HTMLElement>("[data-context-id]")?.dataset.contextId ?? null;
    const onStart = (event: Event) => {
      dragId.current = idOf(event);
      (event as DragEvent).dataTransfer?.setData("text/plain", dragId.current ?? "");
    };
    const onOver = (event: Event) => {
      const target = idOf(event);
      if (dragId.current && target && target !== dragId.current) event.preventDefault();
    };
    const onDrop = (event: Event) => {
      const target = idOf(event);
      const moving = dragId.current;
      dragId.current = null;
      if (!moving || !target) return;
      event.preventDefault();
      dropRef.current(moving, target);
    };
    const onEnd = () => (dragId.current = null);
    strip.addEventListener("dragstart", onStart);
    strip.addEventListener("dragover", onOver);
    strip.addEventListener("drop", onDrop);
    strip.addEventListener("dragend", onEnd);
    return () => {
      strip.removeEventListener("dragstart", onStart);
      strip.removeEventListener("dragover", onOver);
      strip.removeEventListener("drop", onDrop);
      strip.removeEventListener("dragend", onEnd);
    };
  });

  useShortcuts(
    [
      { keys: "Alt+N", description: "New context", run: () => void newContext() },
      { keys: "Ctrl+J", description: "Jump to a context", run: () => document.querySelector<HTMLElement>('[data-testid="context-search"]')?.focus() },
      { keys: "F2", description: "Edit the selected context", run: () => selected && setDialog({ kind: "edit", context: selected }) },
    ],
    [projectId, view, selected?.id, data],
  );

  if (!view || (!data && !loaded.error)) return <section class="screen notebook-home"><Loading when={true} /></section>;

  const countOf = (status: ContextStatus) => data?.contexts.filter((c) => c.status === status).length ?? 0;
  const viewTabs = [
    ...statuses.map((s) => ({ id: s as string, title: statusTitles[s], count: countOf(s) })),
    ...(data?.groups ?? []).map((g) => ({ id: `group:${g.id}`, title: g.name, count: g.members.length })),
  ];
  const stripView = view !== "archived" && view !== "completed";
  const taskCount = (id: string) => data?.counts.get(id) ?? 0;

  const tab = (c: Context) => {
    const count = taskCount(c.id);
    const movable = reorderable(c);
    // Titles typed into this context's lists that wait or were refused, while another is shown.
    const flag = addsFlag(contextAdds.filter((a) => a.key.startsWith(ownerPrefix("context", c.id))));
    return (
      <button
        key={c.id}
        type="button"
        role="tab"
        class={`context-tab${c.isWelcome ? " welcome" : ""}${c.status === "completed" ? " done" : ""}`}
        aria-selected={c.id === contextId}
        aria-label={`${c.name}${count ? `, ${count} open tasks` : ""}${c.isWelcome ? ", Welcome" : ""}${flag ? `, ${flag}` : ""}`}
        tabIndex={c.id === contextId ? 0 : -1}
        title={`${c.description ?? c.name}${movable ? "\nAlt+Left/Right or drag to move" : ""}`}
        data-testid="context-tab"
        data-context-id={c.id}
        data-count={count ? String(count) : undefined}
        draggable={movable}
        onClick={() => select(c.id)}
        onKeyDown={(e) => onTabKey(e, c)}
      >
        {c.name}
        {flag ? (
          <span class="badge tab-flag" data-testid="context-tab-flag">
            {flag}
          </span>
        ) : null}
      </button>
    );
  };

  return (
    <section class="screen notebook-home" aria-label={`${notebook.name} contexts`}>
      <div class="toolbar home-toolbar">
        <Tabs label="Contexts by status" tabs={viewTabs} selected={view} onSelect={chooseView} testId="status-tabs" />
        <span class="spacer" />
        <ContextSearch projectId={projectId} onPick={show} />
        <ToolButton label="New context" shortcut="Alt+N" testId="new-context" onClick={() => void newContext()}>
          + Context
        </ToolButton>
        <ToolButton label="New context with kind and folder…" testId="new-context-options" onClick={() => setDialog({ kind: "new" })}>
          +…
        </ToolButton>
        <ToolButton label="Groups…" testId="groups" onClick={() => setDialog({ kind: "groups" })}>
          Groups
        </ToolButton>
      </div>
      <ErrorText error={loaded.error} />

      {stripView ? (
        <div class="context-strip">
          <div ref={tabStrip} class="context-tabs" role="tablist" aria-label="Contexts">
            <button
              type="button"
              role="tab"
              class="context-tab general"
              aria-selected={contextId === null}
              tabIndex={contextId === null ? 0 : -1}
              data-testid="general-tab"
              onClick={() => select(null)}
              onKeyDown={(e) => onTabKey(e, null)}
            >
              General
            </button>
            {list.map(tab)}
          </div>
          {selected ? (
            <ActionMenu label={`Actions for ${selected.name}`} testId="context-actions" items={contextItems(selected)} open={menuOpen} onOpenChange={setMenuOpen} />
          ) : (
            <button type="button" class="menu-button" disabled data-testid="context-actions" aria-label="Context actions">…</button>
          )}
        </div>
      ) : null}

      <ErrorText error={action.error} testId="context-action-error" />
      {gone ? <GoneNotice gone={gone} onDismiss={() => setGone(null)} /> : null}
      {strays.map((kept) => (
        <KeptDescription
          key={kept.id}
          noun={kept.noun}
          kept={kept}
          contextName={kept.contextName}
          onDismiss={() => setStrays((all) => all.filter((k) => k.id !== kept.id))}
        />
      ))}
      {notice ? (
        <p class="notice" role="status">
          {notice} <button type="button" class="link" onClick={() => setNotice(null)}>Dismiss</button>
        </p>
      ) : null}

      {stripView ? (
        <div class="context-body">
          {selected ? (
            <ContextView key={selected.id} notebook={notebook} contextId={selected.id} onOpenTasks={setOpenTasks} onLostDescription={keepStray} />
          ) : (
            <GeneralLists key={notebook.id} notebook={notebook} />
          )}
        </div>
      ) : (
        <div class="split context-split">
          <div class="pane context-column">
            {list.length === 0 ? (
              <Empty>No {view} contexts.</Empty>
            ) : (
              <VirtualList
                items={list}
                rowHeight={30}
                label={`${statusTitles[view as ContextStatus]} contexts`}
                rowKey={(c) => c.id}
                activeIndex={Math.max(0, list.findIndex((c) => c.id === contextId))}
                onActiveChange={(i) => {
                  setListActive(i);
                  if (list[i]) select(list[i]!.id);
                }}
                onKeyDown={(e) => {
                  if ((e.key === "F10" && e.shiftKey) || e.key === "ContextMenu") {
                    e.preventDefault();
                    if (list[listActive] && !contextId) select(list[listActive]!.id);
                    setMenuOpen(true);
                  }
                }}
                renderRow={(c) => (
                  <span
                    class="context-row"
                    data-testid="context-tab"
                    data-context-id={c.id}
                    data-count={taskCount(c.id) ? String(taskCount(c.id)) : undefined}
                    onClick={() => select(c.id)}
                  >
                    {c.name}
                  </span>
                )}
              />
            )}
            {selected ? (
              <div class="toolbar">
                <ActionMenu label={`Actions for ${selected.name}`} testId="context-actions" buttonText="Actions…" items={contextItems(selected)} open={menuOpen} onOpenChange={setMenuOpen} />
                {selected.kind ? (
                  <span class="badge" data-testid="context-kind" title="Kind of context">
                    {selected.kind}
                  </span>
                ) : null}
                {selected.tabOrder !== null ? <span class="badge">tab shown</span> : null}
              </div>
            ) : null}
          </div>
          <div class="pane context-body">
            {selected ? <ContextView key={selected.id} notebook={notebook} contextId={selected.id} onOpenTasks={setOpenTasks} onLostDescription={keepStray} /> : <Empty>Choose a context.</Empty>}
          </div>
        </div>
      )}

      {dialog?.kind === "new" ? <NewContextDialog projectId={projectId} onClose={() => setDialog(null)} onCreated={created} /> : null}
      {dialog?.kind === "edit" ? (
        <EditContextDialog context={dialog.context} onClose={() => setDialog(null)} onSaved={() => { setDialog(null); loaded.reload(); }} />
      ) : null}
      {dialog?.kind === "context-groups" ? (
        <ContextGroupsDialog context={dialog.context} groups={data?.groups ?? []} onClose={() => { setDialog(null); loaded.reload(); }} />
      ) : null}
      {dialog?.kind === "groups" ? (
        <GroupsDialog
          projectId={projectId}
          groups={data?.groups ?? []}
          contexts={data?.contexts ?? []}
          onClose={() => setDialog(null)}
          onChanged={loaded.reload}
        />
      ) : null}
    </section>
  );
}

/** The home folder the kind's starting folders go into: the context's first linked folder. */
function startingFolderTarget(c: Context): string | null {
  if (!c.kind || c.kind === "custom") return null;
  return c.linkedPaths.find((p) => p.pathType === "folder")?.path ?? null;
}

function describeScaffold(r: { created: string[]; existing: string[]; warnings: string[] }): string {
  const parts = [
    r.created.length ? `Created ${r.created.join(", ")}.` : "No folder was missing.",
    r.existing.length ? `Already there: ${r.existing.join(", ")}.` : "",
    ...r.warnings,
  ];
  return parts.filter(Boolean).join(" ");
}

/** Finds a context by name and jumps to it. */
function ContextSearch(props: { projectId: string; onPick: (id: string) => void }): JSX.Element {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<ContextHit[]>([]);
  const [active, setActive] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(0);

  useEffect(() => {
    const text = query.trim();
    if (!text) {
      setHits([]);
      setError(null);
      return;
    }
    const mine = ++asked.current;
    const timer = setTimeout(() => {
      searchContexts(props.projectId, text).then(
        (page) => {
          if (mine !== asked.current) return;
          setHits(page.contexts);
          setActive(0);
          setError(null);
        },
        (failure) => mine === asked.current && setError(errorText(failure)),
      );
    }, 120);
    return () => clearTimeout(timer);
  }, [query, props.projectId]);

  const pick = (id: string) => {
    setQuery("");
    setHits([]);
    props.onPick(id);
  };

  return (
    <div class="context-search">
      <input
        type="search"
        placeholder="Jump to context…"
        aria-label="Jump to context (Ctrl+J)"
        title="Jump to context (Ctrl+J)"
        data-testid="context-search"
        value={query}
        role="combobox"
        aria-expanded={hits.length > 0}
        aria-controls="context-search-hits"
        onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setActive(Math.min(hits.length - 1, active + 1));
          else if (e.key === "ArrowUp") setActive(Math.max(0, active - 1));
          else if (e.key === "Enter" && hits[active]) pick(hits[active]!.id);
          else if (e.key === "Escape") setQuery("");
          else return;
          e.preventDefault();
        }}
      />
      {hits.length > 0 ? (
        <ul id="context-search-hits" class="context-hits" role="listbox">
          {hits.map((h, i) => (
            <li
              key={h.id}
              role="option"
              aria-selected={i === active}
              class={i === active ? "active" : ""}
              data-testid="context-hit"
              onMouseDown={(e) => {
                e.preventDefault();
                pick(h.id);
              }}
            >
              {h.name} <span class="badge">{h.status}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {error ? <span class="error" role="alert">{error}</span> : null}
    </div>
  );
}

/**
 * Says what became of the context the person had open, and keeps in front of them what they
 * were typing into its lists: in a field of its own, which takes the focus when theirs had it,
 * so the letters that follow go on into it instead of reaching the screen's shortcuts. Enter
 * there adds the title to the context, named, while it still exists (or lists it as not added
 * when it was deleted) and leaves the field empty for the next one; titles that landed in the
 * context after it went are named too.
 */
function GoneNotice(props: { gone: GoneContext; onDismiss: () => void }): JSX.Element {
  const { gone } = props;
  const prefix = ownerPrefix("context", gone.id);
  const drafts = useEntryDrafts(prefix);
  const adds = useEntryAdds(prefix);
  const landed = useLanded(prefix, gone.since);
  const box = useRef<HTMLDivElement>(null);
  // A field stays once shown, also when emptied by Enter: the next title starts afresh in it.
  const [keys, setKeys] = useState<readonly string[]>([]);
  const allKeys = [...keys, ...drafts.map((d) => d.key).filter((k) => !keys.includes(k))];
  useLayoutEffect(() => {
    if (allKeys.length !== keys.length) setKeys(allKeys);
  });
  // The field being typed into: for a deleted context it stays while it takes the keys.
  const [typingKey, setTypingKey] = useState<string | null>(null);
  const deleted = gone.what === "deleted";
  // A deleted context takes nothing more: no field waits there empty for titles it cannot take.
  const shownKeys = allKeys.filter((k) => !deleted || k === typingKey || drafts.some((d) => d.key === k));
  const focusedKey = drafts.find((d) => d.focused)?.key;
  useLayoutEffect(() => {
    if (!focusedKey) return;
    const field = box.current?.querySelector<HTMLInputElement>(`input[data-key="${CSS.escape(focusedKey)}"]`);
    if (!field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
    draftFocusTaken(focusedKey);
  }, [focusedKey]);
  const waiting = adds.some((a) => a.state === "waiting");
  const isNote = (key: string) => key.endsWith(":note");
  const enter = (key: string, field: HTMLInputElement) => {
    const text = field.value.trim();
    setDraft(key, "");
    field.value = "";
    if (!text) return;
    // Listed with why, to copy; the field is free for the next title at once.
    if (deleted) return refuseAdd(key, text, `“${gone.name}” was deleted.`);
    const source = isNote(key) ? contextNoteSource(gone.id) : contextTaskSource(gone.id);
    queueAdd(key, text, () => source.createItem(text, null));
  };
  const dismiss = () => {
    drafts.forEach((d) => setDraft(d.key, ""));
    adds.forEach((a) => dismissAdd(a.id));
    forgetLanded((key) => key.startsWith(prefix));
    props.onDismiss();
  };
  return (
    <div class="notice context-gone" role="status" data-testid="context-gone" ref={box}>
      <p data-testid="context-gone-text">
        “{gone.name}” was {gone.what} elsewhere{deleted ? "." : ", so it is no longer shown here."}
      </p>
      {landed.length > 0 ? (
        <ul class="landed" data-testid="context-gone-landed">
          {landed.map((l) => (
            <li key={l.id} data-testid="landed">
              Added “{l.text}” to “{gone.name}” ({gone.what}).
            </li>
          ))}
        </ul>
      ) : null}
      {shownKeys.map((key) => {
        const text = drafts.find((d) => d.key === key)?.text ?? "";
        const noun = isNote(key) ? "Note" : "Task";
        return (
          <label key={key} class="kept-text">
            <span>{text ? `${noun} not added, as typed:` : `Next ${noun.toLowerCase()}:`}</span>
            <input
              data-testid="kept-text"
              data-key={key}
              value={text}
              onInput={(e) => setDraft(key, (e.currentTarget as HTMLInputElement).value)}
              onFocus={() => setTypingKey(key)}
              onBlur={(e) => {
                // Moving within the notice (to Copy, Dismiss) keeps it where the click lands.
                if (box.current?.contains(e.relatedTarget as Node | null)) return;
                setTypingKey((k) => (k === key ? null : k));
              }}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || e.isComposing) return;
                e.preventDefault();
                enter(key, e.currentTarget as HTMLInputElement);
              }}
            />
            {deleted ? (
              <>
                <button type="button" class="link" data-testid="kept-text-copy" onClick={() => copyText(drafts.find((d) => d.key === key)?.text ?? "")}>
                  Copy
                </button>
                <span class="muted" data-testid="kept-text-hint">
                  There is nowhere to add it: copy it to keep it.
                </span>
              </>
            ) : (
              <span class="muted" data-testid="kept-text-hint">
                Enter adds it to “{gone.name}” ({gone.what}).
              </span>
            )}
          </label>
        );
      })}
      <EntryAdds adds={adds} />
      <button type="button" class="link" data-testid="context-gone-dismiss" disabled={waiting} onClick={dismiss}>
        Dismiss
      </button>
    </div>
  );
}
