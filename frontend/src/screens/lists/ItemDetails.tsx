// The whole content of the task or note the list has active: its description, rendered as
// Markdown, and edited in place.
import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { ErrorText } from "../../ui/bits";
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
          initial={props.description ?? ""}
          onSave={props.onSave}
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
  initial: string;
  onSave: (description: string | null) => Promise<unknown>;
  onClose: () => void;
}): JSX.Element {
  const field = useRef<HTMLTextAreaElement>(null);
  const action = useAction();
  useEffect(() => field.current?.focus(), []);
  const save = async () => {
    const text = field.current?.value ?? props.initial;
    const saved = await action.run(async () => {
      await props.onSave(text.trim() ? text : null);
      return true;
    });
    if (saved) props.onClose();
  };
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
            props.onClose();
          }
        }}
      />
      <div class="toolbar">
        <button type="button" class="primary" data-testid="description-save" disabled={action.busy} title="Save (Ctrl+Enter)" onClick={() => void save()}>
          Save
        </button>
        <button type="button" title="Cancel (Escape)" onClick={props.onClose}>
          Cancel
        </button>
        <ErrorText error={action.error} />
      </div>
    </div>
  );
}
