// Dialogs of the notebook home: a new context with kind and home folder, editing a context,
// the retro text, and the groups of a notebook.
import type { JSX } from "preact";
import { inputValue, useSubmit } from "../../ui/hooks";
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Dialog, confirmAction } from "../../ui/Dialog";
import { ErrorText, Loading } from "../../ui/bits";
import { useQuickEntry } from "../../ui/quickEntry";
import { EntryAdds } from "../../ui/EntryAdds";
import {
  addToGroup,
  contextKinds,
  createContext,
  createContextWithFolder,
  createGroup,
  deleteGroup,
  listContextGroups,
  moveBy,
  removeFromGroup,
  reorderGroup,
  updateContext,
  updateGroup,
  type Context,
  type Group,
} from "./api";



function KindSelect(props: { value: string; onChange: (v: string) => void; allowNone: boolean }): JSX.Element {
  return (
    <label>
      Kind
      <select value={props.value} onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value)} data-testid="context-kind">
        {props.allowNone ? <option value="">(none)</option> : null}
        {contextKinds.map((k) => (
          <option key={k.id} value={k.id}>{k.title}</option>
        ))}
      </select>
    </label>
  );
}

/** A context with description, kind and an optional home folder inside the notebook folder. */
export function NewContextDialog(props: {
  projectId: string;
  onClose: () => void;
  onCreated: (context: Context, warnings: string[]) => void;
}): JSX.Element {
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [kind, setKind] = useState("");
  const [withFolder, setWithFolder] = useState(false);
  const [folder, setFolder] = useState("");
  const { busy, error, setError, submit } = useSubmit();

  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (!name.trim()) return setError("The context needs a name.");
    if (withFolder && !folder.trim()) return setError("Name the home folder, or leave it out.");
    void submit(async () => {
      if (withFolder) {
        const made = await createContextWithFolder(props.projectId, name.trim(), description.trim() || null, kind || null, folder.trim());
        props.onCreated(made.context, made.warnings);
      } else {
        props.onCreated(await createContext(props.projectId, name.trim(), description.trim() || null, kind || null), []);
      }
    });
  };

  return (
    <Dialog title="New context" onClose={props.onClose} testId="new-context-dialog">
      <form onSubmit={onSubmit}>
        <label>
          Name
          <input value={name} data-testid="new-context-name" onInput={(e) => {
            const typed = inputValue(e);
            if (!folder || folder === folderSlug(name)) setFolder(folderSlug(typed));
            setName(typed);
          }} />
        </label>
        <label>
          Description
          <textarea rows={2} value={description} onInput={(e) => setDescription(inputValue(e))} />
        </label>
        <KindSelect value={kind} onChange={setKind} allowNone={true} />
        <label class="inline">
          <input type="checkbox" checked={withFolder} onChange={() => setWithFolder(!withFolder)} data-testid="new-context-with-folder" />
          Give it a home folder in the notebook (with the kind's starting folders)
        </label>
        {withFolder ? (
          <label>
            Folder, relative to the notebook folder
            <input value={folder} class="mono" data-testid="new-context-folder" onInput={(e) => setFolder(inputValue(e))} />
          </label>
        ) : null}
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy} data-testid="new-context-ok">Create</button>
        </div>
      </form>
    </Dialog>
  );
}

function folderSlug(name: string): string {
  return name.toLowerCase().replace(/['’]/g, "").replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-+|-+$/g, "");
}

export function EditContextDialog(props: { context: Context; onClose: () => void; onSaved: () => void }): JSX.Element {
  const c = props.context;
  const [name, setName] = useState(c.name);
  const [description, setDescription] = useState(c.description ?? "");
  const [kind, setKind] = useState(c.kind ?? "");
  const { busy, error, setError, submit } = useSubmit();
  const onSubmit = (event: Event) => {
    event.preventDefault();
    if (!name.trim()) return setError("The context needs a name.");
    void submit(async () => {
      await updateContext(c.id, name.trim(), description.trim(), kind || null);
      props.onSaved();
    });
  };
  return (
    <Dialog title={`Edit ${c.name}`} onClose={props.onClose} testId="edit-context-dialog">
      <form onSubmit={onSubmit}>
        <label>
          Name
          <input value={name} data-testid="edit-context-name" onInput={(e) => setName(inputValue(e))} />
        </label>
        <label>
          Description
          <textarea rows={3} value={description} onInput={(e) => setDescription(inputValue(e))} />
        </label>
        {/* A kind once given can be changed but not taken away. */}
        <KindSelect value={kind} onChange={setKind} allowNone={!c.kind} />
        <ErrorText error={error} />
        <div class="dialog-buttons">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={busy} data-testid="edit-context-ok">Save</button>
        </div>
      </form>
    </Dialog>
  );
}

function RetroDialog(props: {
  title: string;
  initial: string;
  confirmLabel: string;
  apply: (text: string) => Promise<unknown>;
  done: (saved: boolean) => void;
}): JSX.Element {
  const [text, setText] = useState(props.initial);
  const { busy, error, setError, submit } = useSubmit();
  // A failure keeps the dialog open with the text as typed, and says why inside it.
  const confirm = () =>
    void submit(async () => {
      await props.apply(text);
      props.done(true);
    });
  return (
    <Dialog title={props.title} onClose={() => props.done(false)} testId="retro-dialog">
      <form onSubmit={(e) => { e.preventDefault(); confirm(); }}>
        <label>
          Retro: what went well, what did not, what to keep (optional)
          <textarea
            rows={6}
            value={text}
            data-testid="retro-input"
            onInput={(e) => setText(inputValue(e))}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                confirm();
              }
            }}
          />
        </label>
        <ErrorText error={error} testId="retro-error" onDismiss={() => setError(null)} />
        <div class="dialog-buttons">
          <button type="button" onClick={() => props.done(false)}>Cancel</button>
          <button type="submit" class="primary" data-testid="retro-ok" disabled={busy} title={`${props.confirmLabel} (Ctrl+Enter)`}>
            {props.confirmLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

/** Asks for a retro text and saves it with `apply`; false when cancelled. */
export function askRetro(
  title: string,
  initial: string,
  confirmLabel: string,
  apply: (text: string) => Promise<unknown>,
): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const done = (saved: boolean) => {
      render(null, host);
      host.remove();
      resolve(saved);
    };
    render(<RetroDialog title={title} initial={initial} confirmLabel={confirmLabel} apply={apply} done={done} />, host);
  });
}

/** Which groups one context belongs to, with a checkbox per group of the notebook. */
export function ContextGroupsDialog(props: { context: Context; groups: Group[]; onClose: () => void }): JSX.Element {
  const [member, setMember] = useState<Set<string> | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  useEffect(() => {
    listContextGroups(props.context.id).then(
      (found) => setMember(new Set(found.map((g) => g.id))),
      (f) => setError(errorText(f)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.context.id]);
  const toggle = (group: Group) =>
    void submit(async () => {
      const inside = member?.has(group.id);
      if (inside) await removeFromGroup(group.id, props.context.id);
      else await addToGroup(group.id, props.context.id);
      const next = new Set(member);
      if (inside) next.delete(group.id);
      else next.add(group.id);
      setMember(next);
    });
  return (
    <Dialog title={`Groups of ${props.context.name}`} onClose={props.onClose} testId="context-groups-dialog">
      <Loading when={member === null && !error} />
      {member && props.groups.length === 0 ? <p class="muted">This notebook has no groups yet.</p> : null}
      {member
        ? props.groups.map((g) => (
            <label class="inline" key={g.id}>
              <input type="checkbox" checked={member.has(g.id)} disabled={busy} onChange={() => toggle(g)} />
              {g.name}
            </label>
          ))
        : null}
      <ErrorText error={error} />
      <div class="dialog-buttons">
        <button type="button" class="primary" onClick={props.onClose}>Close</button>
      </div>
    </Dialog>
  );
}

/** The notebook's groups: make, rename, delete, and order or remove their members. */
export function GroupsDialog(props: {
  projectId: string;
  groups: Group[];
  contexts: Context[];
  onClose: () => void;
  onChanged: () => void;
}): JSX.Element {
  const [selectedId, setSelectedId] = useState<string | null>(props.groups[0]?.id ?? null);
  const [newMembers, setNewMembers] = useState<Set<string>>(new Set());
  const [rename, setRename] = useState<string | null>(null);
  const { busy, error, setError, submit } = useSubmit();
  const group = props.groups.find((g) => g.id === selectedId) ?? null;
  const open = props.contexts.filter((c) => c.status === "active" || c.status === "next");

  const run = (work: () => Promise<unknown>) =>
    void submit(async () => {
      await work();
      props.onChanged();
    });

  // The form stays open for the next group: each is made with the contexts chosen for it when
  // its name was entered; a refused one stays listed, and its retry brings the same contexts.
  const newGroup = useQuickEntry({
    key: `groups:${props.projectId}:new`,
    add: (name) => createGroup(props.projectId, name, null, [...newMembers]),
    added: (made) => {
      setSelectedId(made.id);
      props.onChanged();
    },
  });

  const moveMember = (index: number, by: -1 | 1) => {
    if (!group) return;
    const order = moveBy(group.members.map((m) => m.contextId), index, by);
    if (order) run(() => reorderGroup(group.id, order));
  };

  return (
    <Dialog title="Groups" onClose={props.onClose} testId="groups-dialog">
      <div class="groups-layout">
        <ul class="group-list" aria-label="Groups">
          {props.groups.map((g) => (
            <li key={g.id}>
              <button type="button" aria-pressed={g.id === selectedId} onClick={() => { setSelectedId(g.id); setRename(null); }}>
                {g.name} <span class="muted">({g.members.length})</span>
              </button>
            </li>
          ))}
          {props.groups.length === 0 ? <li class="muted">No groups yet.</li> : null}
        </ul>
        <div class="group-detail">
          {group ? (
            <>
              {rename !== null ? (
                <form class="row" onSubmit={(e) => { e.preventDefault(); if (!rename.trim()) return setError("The group needs a name."); run(async () => { await updateGroup(group.id, rename.trim(), group.description); setRename(null); }); }}>
                  <input value={rename} onInput={(e) => setRename(inputValue(e))} aria-label="Group name" />
                  <button type="submit" class="primary" disabled={busy}>Save</button>
                  <button type="button" onClick={() => setRename(null)}>Cancel</button>
                </form>
              ) : (
                <div class="row">
                  <h3>{group.name}</h3>
                  <button type="button" onClick={() => setRename(group.name)}>Rename</button>
                  <button
                    type="button"
                    class="danger"
                    onClick={async () => {
                      if (await confirmAction("Delete group?", `Delete the group "${group.name}"? Its contexts stay.`, "Delete", true)) {
                        run(async () => { await deleteGroup(group.id); setSelectedId(null); });
                      }
                    }}
                  >
                    Delete
                  </button>
                </div>
              )}
              <ol class="members" aria-label={`Contexts in ${group.name}`}>
                {group.members.map((m, i) => (
                  <li key={m.contextId}>
                    <span>{m.contextName}</span> <span class="badge">{m.contextStatus}</span>
                    <button type="button" aria-label={`Move ${m.contextName} up`} disabled={busy || i === 0} onClick={() => moveMember(i, -1)}>↑</button>
                    <button type="button" aria-label={`Move ${m.contextName} down`} disabled={busy || i === group.members.length - 1} onClick={() => moveMember(i, 1)}>↓</button>
                    <button type="button" aria-label={`Remove ${m.contextName} from the group`} disabled={busy} onClick={() => run(() => removeFromGroup(group.id, m.contextId))}>✕</button>
                  </li>
                ))}
                {group.members.length === 0 ? <li class="muted">No contexts in this group.</li> : null}
              </ol>
            </>
          ) : (
            <p class="muted">Choose a group, or make a new one below.</p>
          )}
        </div>
      </div>
      <form
        class="new-group"
        onSubmit={(e) => {
          e.preventDefault();
          if (!newGroup.field.current?.value.trim()) return setError("The group needs a name.");
          setError(null);
          newGroup.submit();
          setNewMembers(new Set());
        }}
      >
        <h3>New group</h3>
        <input ref={newGroup.field} placeholder="Name" aria-label="New group name" data-testid="new-group-name" />
        {open.length > 0 ? (
          <fieldset>
            <legend>With these contexts</legend>
            {open.map((c) => (
              <label class="inline" key={c.id}>
                <input
                  type="checkbox"
                  checked={newMembers.has(c.id)}
                  onChange={() => {
                    const next = new Set(newMembers);
                    if (next.has(c.id)) next.delete(c.id);
                    else next.add(c.id);
                    setNewMembers(next);
                  }}
                />
                {c.name}
              </label>
            ))}
          </fieldset>
        ) : null}
        <button type="submit" class="primary" data-testid="new-group-ok">Create group</button>
      </form>
      <EntryAdds adds={newGroup.adds} />
      <ErrorText error={error} />
      <div class="dialog-buttons">
        <button type="button" onClick={props.onClose}>Close</button>
      </div>
    </Dialog>
  );
}
