// A small in-page folder browser over list_directory: the folders of one place, a way up,
// and a button that takes the place shown. Folders are listed, and files too where a file is
// being chosen; Enter opens the highlighted folder or takes the highlighted file, Backspace
// goes up. It opens at the place given when that can be listed, else at the nearest folder above
// it that can; a place given as "~/…" is read in the home folder, and none or a relative one
// opens the home folder.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Loading } from "../../ui/bits";
import { VirtualList } from "../../ui/VirtualList";
import { expandHome, homeDirectory, listDirectory, parentOf, type DirectoryEntry } from "./api";

/** The first place to list for a start as typed: absolute, through the home folder, or "/". */
async function firstPlace(start: string): Promise<string> {
  const typed = start.trim();
  const home = await homeDirectory().catch(() => "");
  const expanded = expandHome(typed, home);
  if (expanded.startsWith("/")) return expanded;
  return home.startsWith("/") ? home : "/";
}

/** What an empty listing says: that the place holds nothing to open, or only hidden entries. */
function emptyText(onlyHidden: boolean, withFiles: boolean): string {
  if (onlyHidden) return `Only hidden ${withFiles ? "entries" : "folders"} here: tick Hidden to see them.`;
  return withFiles ? "Nothing here." : "No folders here.";
}

export function FolderBrowser(props: {
  start: string;
  onChoose: (path: string) => void;
  chooseLabel?: string;
  /** Lists files as well; choosing one (Enter, double click) calls this. */
  onFile?: (path: string) => void;
}): JSX.Element {
  // Null until the first place is known (the home folder may have to be asked).
  const [place, setPlace] = useState<string | null>(props.start.startsWith("/") ? props.start : null);
  // Until a place lists, one that does not (missing, or no folder) gives way to the one above.
  const seeking = useRef(true);
  const [folders, setFolders] = useState<DirectoryEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const [showHidden, setShowHidden] = useState(false);

  useEffect(() => {
    if (place !== null) return;
    let current = true;
    void firstPlace(props.start).then((first) => current && setPlace(first));
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (place === null) return;
    let current = true;
    listDirectory(place).then(
      (entries) => {
        if (!current) return;
        seeking.current = false;
        // Folders first, then files where a file is being chosen.
        setFolders([...entries.filter((e) => e.is_dir), ...(props.onFile ? entries.filter((e) => !e.is_dir) : [])]);
        setError(null);
        setActive(0);
      },
      (failure) => {
        if (!current) return;
        if (seeking.current && place !== "/") {
          setPlace(parentOf(place));
          return;
        }
        seeking.current = false;
        setFolders([]);
        setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [place]);

  if (place === null) {
    return (
      <div class="folder-browser" data-testid="folder-browser">
        <Loading when />
      </div>
    );
  }
  const shown = showHidden ? folders : folders.filter((f) => !f.name.startsWith("."));
  const enter = (entry: DirectoryEntry) => (entry.is_dir ? setPlace(entry.path) : props.onFile?.(entry.path));
  return (
    <div class="folder-browser" data-testid="folder-browser">
      <div class="toolbar">
        <button type="button" onClick={() => setPlace(parentOf(place))} disabled={place === "/"} title="Up (Backspace)">
          ↑ Up
        </button>
        {/* Cut at its start, so the folder's own name stays in sight. */}
        <span class="mono folder-place" title={place} dir="rtl">
          <bdi dir="ltr">{place}</bdi>
        </span>
        <span class="spacer" />
        <label class="inline">
          <input type="checkbox" checked={showHidden} onChange={() => setShowHidden(!showHidden)} />
          Hidden
        </label>
      </div>
      {error ? <p class="error" role="alert">{error}</p> : null}
      <VirtualList
        items={shown}
        rowHeight={26}
        initialHeight={200}
        label={`Folders in ${place}`}
        empty={error ? null : emptyText(folders.length > 0, !!props.onFile)}
        rowKey={(f) => f.path}
        activeIndex={active}
        onActiveChange={setActive}
        onKeyDown={(event, index) => {
          if (event.key === "Enter" && shown[index]) {
            event.preventDefault();
            enter(shown[index]!);
          } else if (event.key === "Backspace") {
            event.preventDefault();
            setPlace(parentOf(place));
          }
        }}
        renderRow={(f) => (
          <span class="folder-row" data-testid="browser-entry" data-path={f.path} onDblClick={() => enter(f)}>
            {f.is_dir ? `${f.name}/` : f.name}
          </span>
        )}
      />
      <div class="toolbar">
        <button type="button" onClick={() => shown[active] && enter(shown[active]!)} disabled={!shown[active]}>
          {shown[active] && !shown[active]!.is_dir ? "Take highlighted" : "Open highlighted"}
        </button>
        {props.chooseLabel !== "" ? (
          <button type="button" class="primary" data-testid="browser-choose" onClick={() => props.onChoose(place)}>
            {props.chooseLabel ?? "Use this folder"}
          </button>
        ) : null}
      </div>
    </div>
  );
}
