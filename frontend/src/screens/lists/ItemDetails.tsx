// The whole content of the task or note the list has active: its description, rendered as
// Markdown, and edited in place. A description being typed is held by the one guard: every way
// away from it asks first, and text whose item goes away under it is handed to the list.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { holdUnsavedWork } from "../../app/leaving";
import { ErrorText } from "../../ui/bits";
import { chooseAction } from "../../ui/Dialog";
import { useAction } from "../../ui/hooks";
import { renderMarkdown, schemeOf } from "../files/markdown";

export interface ItemDetailsProps {
  noun: "task" | "note";
  title: string;
  description: string | null;
  /** Set by the list to open the editor (the D key); each new value opens it once. */
  editRequest: number;
  onSave: (description: string | null) => Promise<unknown>;
  /** Called when the editor closes, so the list can take the focus back. */
  onDone: () => void;
  /**
   * Called with the text of an editor that went without being saved or given up: its item
   * went away (deleted or moved by another program), so the list keeps the text.
   */
  onLost?: (text: string) => void;
}

/** A description rendered as Markdown by the page's one renderer, which escapes raw HTML. */
export function DescriptionText(props: { text: string; class: string; testId: string }): JSX.Element {
  const html = useMemo(() => renderMarkdown(props.text), [props.text]);
  return (
    <div
      class={`markdown ${props.class}`}
      data-testid={props.testId}
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={(event) => {
        // A path in a description has no document to open here: the page stays where it is.
        const link = (event.target as Element | null)?.closest?.("a");
        if (link && !schemeOf(link.getAttribute("href") ?? "")) event.preventDefault();
      }}
    />
  );
}

export function ItemDetails(props: ItemDetailsProps): JSX.Element {
  const [editing, setEditing] = useState(false);

  // Only a request made while this item is shown opens the editor.
  const seenRequest = useRef(props.editRequest);
  useEffect(() => {
    if (props.editRequest === seenRequest.current) return;
    seenRequest.current = props.editRequest;
    setEditing(true);
  }, [props.editRequest]);

  return (
    <section class="nl-details" data-testid="item-details" aria-label={`Description of the ${props.noun} “${props.title}”`}>
      <div class="nl-details-head">
        <strong class="nl-details-title">{props.title}</strong>
        {!editing ? (
          <button type="button" data-testid="edit-description" title="Edit the description (D)" onClick={() => setEditing(true)}>
            {props.description ? "Edit description" : "Add description"}
          </button>
        ) : null}
      </div>
      {editing ? (
        <DescriptionEditor
          noun={props.noun}
          title={props.title}
          initial={props.description ?? ""}
          onSave={props.onSave}
          onLost={props.onLost}
          onClose={() => {
            setEditing(false);
            props.onDone();
          }}
        />
      ) : props.description ? (
        <DescriptionText class="nl-description" testId="item-description" text={props.description} />
      ) : (
        <p class="muted nl-description" data-testid="item-description">
          No description.
        </p>
      )}
    </section>
  );
}

function DescriptionEditor(props: {
  noun: string;
  title: string;
  initial: string;
  onSave: (description: string | null) => Promise<unknown>;
  onClose: () => void;
  onLost?: (text: string) => void;
}): JSX.Element {
  const field = useRef<HTMLTextAreaElement>(null);
  const action = useAction();
  // Closed by the person (saved, cancelled): nothing is lost as it goes.
  const closed = useRef(false);
  const close = () => {
    closed.current = true;
    props.onClose();
  };
  useEffect(() => field.current?.focus(), []);
  const save = async (): Promise<boolean> => {
    const text = field.current?.value ?? props.initial;
    const saved = await action.run(async () => {
      await props.onSave(text.trim() ? text : null);
      return true;
    });
    if (saved) close();
    return saved === true;
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  const latest = useRef(props);
  latest.current = props;
  // The text the editor began from: a reload meanwhile does not change what was typed over.
  const startedFrom = useRef(props.initial);
  const unsaved = () => !!field.current && field.current.value !== startedFrom.current;
  useEffect(() => {
    const release = holdUnsavedWork({
      unsaved,
      confirm: async (closing) => {
        const choice = await chooseAction(
          "Unsaved changes",
          `Save your description of the ${latest.current.noun} “${latest.current.title}” before ${closing ? "closing" : "leaving it"}?`,
          [
            { value: "stay", label: "Keep editing" },
            { value: "discard", label: "Discard", kind: "danger" },
            { value: "save", label: "Save", kind: "primary" },
          ],
        );
        if (choice === "discard" && field.current) field.current.value = startedFrom.current;
        if (choice === "discard") return true;
        if (choice === "save") return saveRef.current();
        field.current?.focus();
        return false;
      },
    });
    const element = field.current;
    return () => {
      release();
      // Gone without the person's word: its item went away under it.
      if (!closed.current && element && element.value !== startedFrom.current) latest.current.onLost?.(element.value);
    };
  }, []);
  return (
    <div class="nl-description-editor">
      <textarea
        ref={field}
        data-testid="description-input"
        aria-label="Description (Markdown)"
        defaultValue={props.initial}
        rows={6}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void save();
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      <div class="toolbar">
        <button type="button" class="primary" data-testid="description-save" disabled={action.busy} title="Save (Ctrl+Enter)" onClick={() => void save()}>
          Save
        </button>
        <button type="button" title="Cancel (Escape)" onClick={close}>
          Cancel
        </button>
        <ErrorText error={action.error} />
      </div>
    </div>
  );
}
