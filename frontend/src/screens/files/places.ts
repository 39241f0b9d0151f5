// What the person had open per notebook in the files screen (the open document, the selected
// row, the folders opened), kept while the app runs so switching screens keeps it, and following
// the notebook's folder when it is renamed or moved.
import { isWithin } from "./paths";

/** What the user had open per notebook, kept while the app runs so switching screens keeps it. */
export interface Place {
  expanded: Set<string>;
  selected: string | null;
  openPath: string | null;
}
const places = new Map<string, Place>();

/** Forgets every notebook's place (a fresh start). */
export function forgetPlaces(): void {
  places.clear();
}

const movedListeners = new Set<(notebookId: string) => void>();

/** Calls `listener` with the notebook's id each time one's folder moved, until the function returned is called. */
export function followedFolders(listener: (notebookId: string) => void): () => void {
  movedListeners.add(listener);
  return () => void movedListeners.delete(listener);
}

/**
 * The notebook's folder was renamed or moved from `from` to `to`: what it had open, selected and
 * expanded follows it there, so the editor is on the file where it now is.
 */
export function followMovedFolder(notebookId: string, from: string, to: string): void {
  const place = places.get(notebookId);
  if (place) {
    const follow = (p: string) => (isWithin(p, from) ? to + p.slice(from.length) : p);
    place.openPath = place.openPath && follow(place.openPath);
    place.selected = place.selected && follow(place.selected);
    place.expanded = new Set([...place.expanded].map(follow));
  }
  for (const listener of [...movedListeners]) listener(notebookId);
}

export function placeOf(notebookId: string): Place {
  let place = places.get(notebookId);
  if (!place) {
    place = { expanded: new Set(), selected: null, openPath: null };
    places.set(notebookId, place);
  }
  return place;
}

