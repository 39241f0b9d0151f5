// One repository at work: its branch and remote, the changed files with their diffs, the commit
// of the changes listed, and the latest commits. While shown it follows the whole repository.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { commitDraftKey, draftStore, setCommitDraft, useStore } from "../../app/store";
import { errorText, events } from "../../bridge";
import { confirmAction, promptAndApply } from "../../ui/Dialog";
import { Empty, ErrorText, Loading } from "../../ui/bits";
import { useAction, useLoad, useShortcuts } from "../../ui/hooks";
import { holdNotebookWatcher } from "../../ui/notebookWatcher";
import { VirtualList } from "../../ui/VirtualList";
import {
  addRemote,
  commitListed,
  commitHistory,
  excludePath,
  fileDiff,
  localChanges,
  pullBranch,
  pushBranch,
  remoteStatus,
  statusStamp,
  type ChangeStatus,
  type GitLocalChange,
  type GitRemoteStatus,
  type SyncState,
} from "./api";
import { parseDiff } from "./diff";

const CHANGE_ROW = 28;
const DIFF_ROW = 19;
const HISTORY_ROW = 28;
/** The most changes that cannot be committed named under the list; the rest are counted. */
const CANNOT_COMMIT_SHOWN = 5;
/** How often the shown panel asks whether the repository changed. */
export const STATUS_CHECK_MS = 3000;

const statusLetters: Record<ChangeStatus, string> = {
  untracked: "U",
  conflicted: "!",
  renamed: "R",
  deleted: "D",
  added: "A",
  modified: "M",
};

export function syncText(status: GitRemoteStatus): string {
  if (!status.isGitRepo) return "Not a git repository";
  switch (status.syncState as SyncState) {
    case "no_remote":
      return "No remote";
    case "error":
      return status.lastError ? `Remote problem: ${status.lastError}` : "Remote problem";
    case "pull_required":
      return status.ahead > 0 ? `${status.behind} to pull, ${status.ahead} to push (pull first)` : `${status.behind} to pull`;
    case "updated":
      return `${status.ahead} to push`;
    case "up_to_date":
      return "Up to date";
    default:
      // A state this page does not know yet is shown as the native side names it.
      return status.syncState;
  }
}

/**
 * A path as the list shows it: control characters (a line feed in a name) as "\xHH", as the
 * native side escapes the bytes of a name that is not UTF-8, so that a row shows the name as it is.
 */
export function shownPath(path: string): string {
  // eslint-disable-next-line no-control-regex
  return path.replace(/[\u0000-\u001f\u007f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

/** The rows of a list as one text, to tell whether a later list shows other changes. */
function listKey(list: readonly GitLocalChange[]): string {
  return JSON.stringify(list.map((c) => [c.path, c.status, c.addedLines, c.deletedLines]));
}

/**
 * A notice of what an action did. One tied to the change list (a commit's) speaks of the list
 * read after it: it goes when a later list shows other changes.
 */
interface Notice {
  text: string;
  /** Lists read from this load on show what the notice speaks of; none for a notice not tied to the list. */
  fromLoad?: number;
  /** The list it speaks of, once read. */
  list?: string;
}

function timeText(seconds: number): string {
  if (!seconds) return "";
  return new Date(seconds * 1000).toLocaleString();
}

export function RepoPanel(props: { projectPath: string; notebookId: string; notebookPath: string }): JSX.Element {
  const { projectPath } = props;
  // The notebook folder's watcher runs while the panel is shown; its events refresh the lists.
  const [watchError, setWatchError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setWatchError(null);
    const watcher = holdNotebookWatcher(props.notebookPath);
    watcher.started.catch((failure) => {
      if (current) setWatchError(`Changes on disk are not followed: ${errorText(failure)}`);
    });
    return () => {
      current = false;
      watcher.release();
    };
  }, [props.notebookPath]);
  const refreshOn = [events.databaseChanged, events.artifactsChanged(props.notebookPath)];
  const remote = useLoad(() => remoteStatus(projectPath), [projectPath], refreshOn);
  // The status stamp read just before the list: a later stamp that differs means the list is old.
  const listedStamp = useRef<string | null>(null);
  // Loads of the list begun, and the latest of them whose list has been read.
  const loadsBegun = useRef(0);
  const listedLoad = useRef(0);
  const changes = useLoad(
    async () => {
      const load = ++loadsBegun.current;
      const stamp = await statusStamp(projectPath).catch(() => null);
      const listed = await localChanges(projectPath);
      listedStamp.current = stamp;
      listedLoad.current = Math.max(listedLoad.current, load);
      return listed;
    },
    [projectPath],
    refreshOn,
  );
  const history = useLoad(() => commitHistory(projectPath), [projectPath], refreshOn);
  const [selected, setSelected] = useState<string | null>(null);
  // A change that cannot be committed from here has no name git could be asked by.
  const selectedCannotCommit = changes.data?.find((c) => c.path === selected)?.cannotCommit !== undefined;
  const diff = useLoad(
    () => (selected && !selectedCannotCommit ? fileDiff(projectPath, selected) : Promise.resolve("")),
    [projectPath, selected, selectedCannotCommit],
    refreshOn,
  );
  // The message typed stays for this repository while the app runs, also when the screen is left.
  const draftKey = commitDraftKey(props.notebookId, projectPath);
  const message = useStore(draftStore, (state) => state.commitMessages)[draftKey] ?? "";
  const setMessage = (typed: string) => setCommitDraft(draftKey, typed);
  const [notice, setNoticeState] = useState<Notice | null>(null);
  // Every action's answer replaces the notice of the one before, a refusal included.
  const setNotice = (text: string | null) => setNoticeState(text === null ? null : { text });
  const action = useAction();
  useEffect(() => {
    if (action.error !== null) setNoticeState(null);
  }, [action.error]);
  // A notice of the list stays beside the list read after its action, and goes with a list
  // that shows other changes.
  useEffect(() => {
    if (!notice || notice.fromLoad === undefined || !changes.data) return;
    if (listedLoad.current < notice.fromLoad) return;
    const key = listKey(changes.data);
    if (notice.list === undefined) setNoticeState({ ...notice, list: key });
    else if (notice.list !== key) setNoticeState(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [changes.data]);

  const reloadAll = () => {
    remote.reload();
    changes.reload();
    history.reload();
    diff.reload();
  };

  // Work done in a terminal or editor shows when the window comes back or is shown again.
  useEffect(() => {
    const onFocus = () => reloadAll();
    const onVisible = () => {
      if (document.visibilityState === "visible") reloadAll();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectPath]);

  // The notebook folder's watcher sees only the notebook: changes elsewhere in the repository,
  // and commits made in a terminal, show by the status stamp, asked now and then while the
  // panel is shown. A slow repository is asked less often.
  useEffect(() => {
    let asking = false;
    let skip = 0;
    const check = async () => {
      if (asking || document.visibilityState === "hidden") return;
      if (skip > 0) {
        skip -= 1;
        return;
      }
      asking = true;
      const began = Date.now();
      try {
        const stamp = await statusStamp(projectPath);
        if (stamp !== listedStamp.current) {
          listedStamp.current = stamp;
          reloadAll();
        }
      } catch {
        // The lists show the repository's own error when they are read again.
      } finally {
        asking = false;
        skip = Math.floor(((Date.now() - began) * 10) / STATUS_CHECK_MS);
      }
    };
    const timer = setInterval(() => void check(), STATUS_CHECK_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectPath]);

  useEffect(() => {
    setSelected(null);
    setNotice(null);
  }, [projectPath]);

  const list = changes.data ?? [];
  // What stops a commit is said under the list, whole, which a row has no room for.
  const cannotCommit = list.filter((c) => c.cannotCommit !== undefined);
  const selectedIndex = list.findIndex((c) => c.path === selected);
  const selectedChange = selectedIndex >= 0 ? list[selectedIndex] : undefined;
  const diffLines = useMemo(() => parseDiff(diff.data ?? ""), [diff.data]);

  // A refused commit's error shows above the lists; the Commit button is brought back into view
  // for the next try.
  const commitButton = useRef<HTMLButtonElement>(null);
  const [refusals, setRefusals] = useState(0);
  useEffect(() => {
    if (refusals > 0) commitButton.current?.scrollIntoView?.({ block: "nearest" });
  }, [refusals]);

  const canCommit = message.trim().length > 0 && list.length > 0 && !action.busy;
  const commit = async () => {
    if (!canCommit) return;
    // Exactly what is listed now is committed; when the repository changed meanwhile, the
    // native side refuses and the list read again asks anew.
    const shown = list;
    const committed = message;
    const result = await action.run(() => commitListed(projectPath, committed, shown));
    if (!result) {
      setRefusals((n) => n + 1);
      reloadAll();
      return;
    }
    // A message typed while the commit ran is the next one: only the committed text goes.
    if ((draftStore.get().commitMessages[draftKey] ?? "") === committed) setMessage("");
    setSelected(null);
    setNoticeState({ text: `Committed ${result.commitSha.slice(0, 8)}: ${result.summary}`, fromLoad: loadsBegun.current + 1 });
    reloadAll();
  };

  useShortcuts([{ keys: "Ctrl+Enter", description: "Commit the listed changes", run: () => void commit() }], [canCommit, message, projectPath, list]);

  const sync = async (kind: "push" | "pull") => {
    const result = await action.run(() => (kind === "push" ? pushBranch(projectPath) : pullBranch(projectPath)));
    setNotice(result ? result.summary : null);
    reloadAll();
  };

  const setRemote = async () => {
    const current = remote.data;
    const name = await promptAndApply("Remote", "Remote name", current?.remoteName ?? "origin", "Next", (typed) => {
      if (!typed.trim()) throw new Error("The remote needs a name.");
      return typed.trim();
    });
    if (name === null) return;
    const url = await promptAndApply("Remote", `Address of ${name}`, current?.remoteUrl ?? "", "Save", async (typed) => {
      if (!typed.trim()) throw new Error("The remote needs an address.");
      await addRemote(projectPath, name, typed.trim());
      return typed.trim();
    });
    if (url === null) return;
    action.clear();
    setNotice(`Remote ${name} set to ${url}.`);
    remote.reload();
  };

  const ignore = async (change: GitLocalChange) => {
    const ok = await confirmAction(
      "Ignore locally",
      `Add ${change.path} to this repository's local exclude list? Git will stop listing it; the file stays on disk.`,
      "Ignore",
    );
    if (!ok) return;
    const done = await action.run(() => excludePath(projectPath, change.path));
    setNotice(null);
    if (done !== undefined) {
      setSelected(null);
      changes.reload();
    }
  };

  const status = remote.data;
  return (
    <div class="git-panel">
      <div class="toolbar git-remote">
        <span class="git-status-summary" data-testid="git-status-summary" role="status">
          {status ? (
            <>
              {/* Without a remote the branch is not looked up, so null says nothing then. */}
              {status.currentBranch || status.hasRemote ? (
                <>
                  <strong>{status.currentBranch ?? "(detached)"}</strong>
                  <span class="muted"> · </span>
                </>
              ) : null}
              {status.remoteName ? <span class="muted">{status.remoteName} · </span> : null}
              <span class={`git-sync ${status.syncState}`}>{syncText(status)}</span>
              <span class="muted"> · {list.length === 1 ? "1 changed file" : `${list.length} changed files`}</span>
            </>
          ) : (
            <Loading when={remote.loading} />
          )}
        </span>
        <button type="button" data-testid="git-pull" title="Pull the current branch (fast-forward only)" disabled={action.busy || !status?.hasRemote} onClick={() => void sync("pull")}>
          Pull
        </button>
        <button type="button" data-testid="git-push" title="Push the current branch" disabled={action.busy || !status?.hasRemote} onClick={() => void sync("push")}>
          Push
        </button>
        <button type="button" data-testid="git-set-remote" title="Add a remote or change its address" disabled={action.busy} onClick={() => void setRemote()}>
          {status?.hasRemote ? "Change remote…" : "Add remote…"}
        </button>
      </div>
      <ErrorText error={watchError} testId="git-watch-error" />
      <ErrorText error={remote.error} testId="git-error" />
      <ErrorText error={action.error} testId="git-error" onDismiss={action.clear} />
      {notice ? <p class="git-notice" data-testid="git-notice" role="status">{notice.text}</p> : null}

      <div class="split git-split">
        {/* The change list is as tall as its first ten rows: a short window scrolls the screen
            rather than squeezing the list (see git.css). */}
        <div class="pane git-left" style={{ "--change-rows": String(Math.max(2, Math.min(list.length, 10))) }}>
          <h3>Changes</h3>
          <ErrorText error={changes.error} testId="git-error" />
          {changes.data && list.length === 0 ? <Empty>No local changes.</Empty> : null}
          {list.length > 0 ? (
            <VirtualList
              items={list}
              rowHeight={CHANGE_ROW}
              rowKey={(c) => c.path}
              label="Changed files"
              class="git-changes"
              activeIndex={selectedIndex}
              onActiveChange={(index) => setSelected(list[index]?.path ?? null)}
              renderRow={(change) => {
                const shown = shownPath(change.path);
                const cannot = change.cannotCommit;
                return (
                  <div
                    class={cannot === undefined ? "git-change" : "git-change cannot-commit"}
                    data-testid="git-change"
                    data-path={change.path}
                    data-status={change.status}
                    title={`${change.status}: ${shown}${cannot === undefined ? "" : `\n${cannot}`}`}
                  >
                    <span class={`git-letter ${change.status}`} aria-label={change.status}>{statusLetters[change.status as ChangeStatus] ?? "?"}</span>
                    {/* A long path is cut in its folders; the file's name stays whole. */}
                    <span class="git-path git-split-path">
                      <span class="git-dir">{shown.slice(0, shown.lastIndexOf("/") + 1)}</span>
                      <span class="git-name">{shown.slice(shown.lastIndexOf("/") + 1)}</span>
                    </span>
                    {cannot === undefined ? null : (
                      <span class="git-cannot-commit" data-testid="git-cannot-commit" title={cannot} aria-label={cannot}>
                        ⚠
                      </span>
                    )}
                    <span class="git-added">+{change.addedLines}</span>
                    <span class="git-deleted">−{change.deletedLines}</span>
                  </div>
                );
              }}
            />
          ) : null}
          {cannotCommit.length > 0 ? (
            <ul class="git-cannot-commit-notes" data-testid="git-cannot-commit-notes">
              {cannotCommit.slice(0, CANNOT_COMMIT_SHOWN).map((c) => (
                <li key={c.path} data-testid="git-cannot-commit-note">
                  <code>{shownPath(c.path)}</code> {c.cannotCommit}
                </li>
              ))}
              {cannotCommit.length > CANNOT_COMMIT_SHOWN ? <li>and {cannotCommit.length - CANNOT_COMMIT_SHOWN} more</li> : null}
            </ul>
          ) : null}
          <div class="git-commit">
            <label for="git-commit-message">Commit message</label>
            <textarea
              id="git-commit-message"
              data-testid="commit-message"
              rows={3}
              value={message}
              placeholder="What changed and why"
              onInput={(e) => setMessage((e.currentTarget as HTMLTextAreaElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  void commit();
                }
              }}
            />
            <p class="muted git-commit-note">
              A commit records every change listed above (new, changed, renamed and deleted files); there is no
              choosing of single files.
            </p>
            <button
              type="button"
              class="primary"
              data-testid="commit"
              ref={commitButton}
              title="Commit the listed changes (Ctrl+Enter)"
              aria-keyshortcuts="Control+Enter"
              disabled={!canCommit}
              onClick={() => void commit()}
            >
              {list.length > 0 ? `Commit ${list.length === 1 ? "1 file" : `${list.length} files`}` : "Commit"}
            </button>
          </div>
        </div>
        <div class="pane git-right">
          <div class="git-diff-head">
            <h3>{selectedChange ? shownPath(selectedChange.path) : "Diff"}</h3>
            {selectedChange?.status === "untracked" && selectedChange.cannotCommit === undefined ? (
              <button type="button" data-testid="git-exclude" title="Add to the repository's local exclude list" onClick={() => void ignore(selectedChange)}>
                Ignore locally
              </button>
            ) : null}
          </div>
          <ErrorText error={selected ? diff.error : null} testId="git-error" />
          {!selectedChange ? (
            <Empty>Choose a changed file to see its diff.</Empty>
          ) : selectedChange.cannotCommit !== undefined ? (
            <p class="warn-text" data-testid="git-diff-cannot-commit">
              {selectedChange.cannotCommit}
            </p>
          ) : diff.data === undefined ? (
            <Loading when={diff.loading} />
          ) : diffLines.length === 0 ? (
            <Empty>No text differences to show (an empty or binary file).</Empty>
          ) : (
            <VirtualList
              items={diffLines}
              rowHeight={DIFF_ROW}
              rowKey={(_line, index) => String(index)}
              label={`Diff of ${shownPath(selectedChange.path)}`}
              class="git-diff"
              testId="git-diff"
              renderRow={(line) => <span class={`diff-line ${line.kind}`}>{line.text || " "}</span>}
            />
          )}
        </div>
      </div>

      <details class="git-history" open>
        <summary>History</summary>
        <ErrorText error={history.error} testId="git-error" />
        {history.data && history.data.length === 0 ? <Empty>No commits yet.</Empty> : null}
        {history.data && history.data.length > 0 ? (
          <VirtualList
            items={history.data}
            rowHeight={HISTORY_ROW}
            rowKey={(c) => c.commitSha}
            label="Commit history"
            class="git-history-list"
            initialHeight={180}
            renderRow={(c) => (
              <div class="git-history-item" data-testid="git-history-item" data-sha={c.commitSha} title={c.commitSha}>
                <code>{c.shortSha}</code>
                <span class="git-path">{c.message}</span>
                <span class="muted">{c.author}</span>
                <span class="muted">{timeText(c.timestamp)}</span>
              </div>
            )}
          />
        ) : null}
      </details>
    </div>
  );
}
