// A small in-page folder browser over list_directory: the folders of one place, a way up,
// and a button that takes the place shown. Only folders are listed; Enter opens the
// highlighted one, Backspace goes up.
import type { JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { VirtualList } from "../../ui/VirtualList";
import { listDirectory, parentOf, type DirectoryEntry } from "./api";

export function FolderBrowser(props: {
  start: string;
  onChoose: (path: string) => void;
  chooseLabel?: string;
}): JSX.Element {
  const [place, setPlace] = useState(props.start || "/");
  const [folders, setFolders] = useState<DirectoryEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const [showHidden, setShowHidden] = useState(false);

  useEffect(() => {
    let current = true;
    listDirectory(place).then(
      (entries) => {
        if (!current) return;
        setFolders(entries.filter((e) => e.is_dir));
        setError(null);
        setActive(0);
      },
      (failure) => {
        if (!current) return;
        setFolders([]);
        setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [place]);

  const shown = showHidden ? folders : folders.filter((f) => !f.name.startsWith("."));
  return (
    <div class="folder-browser" data-testid="folder-browser">
      <div class="toolbar">
        <button type="button" onClick={() => setPlace(parentOf(place))} disabled={place === "/"} title="Up (Backspace)">
          ↑ Up
        </button>
        <span class="mono folder-place" title={place}>{place}</span>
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
        rowKey={(f) => f.path}
        activeIndex={active}
        onActiveChange={setActive}
        onKeyDown={(event, index) => {
          if (event.key === "Enter" && shown[index]) {
            event.preventDefault();
            setPlace(shown[index]!.path);
          } else if (event.key === "Backspace") {
            event.preventDefault();
            setPlace(parentOf(place));
          }
        }}
        renderRow={(f) => (
          <span class="folder-row" onDblClick={() => setPlace(f.path)}>
            {f.name}/
          </span>
        )}
      />
      <div class="toolbar">
        <button type="button" onClick={() => shown[active] && setPlace(shown[active]!.path)} disabled={!shown[active]}>
          Open highlighted
        </button>
        <button type="button" class="primary" data-testid="browser-choose" onClick={() => props.onChoose(place)}>
          {props.chooseLabel ?? "Use this folder"}
        </button>
      </div>
    </div>
  );
}
