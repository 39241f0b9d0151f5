// The files screen's own forms: a document's alias/description/tags, a folder's settings and
// the choice of an editor. Each hands the entered values to the work it is given and stays open
// with the failure's text inside when that work fails; it resolves with what the work gave, or
// false when cancelled.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Dialog, showDialog as mount } from "../../ui/Dialog";
import { ErrorText } from "../../ui/bits";
import { useSubmit } from "../../ui/hooks";


export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
}

function Field(props: { label: string; value: string; onInput: (v: string) => void; testId: string; multiline?: boolean }): JSX.Element {
  const onInput = (e: Event) => props.onInput((e.currentTarget as HTMLInputElement).value);
  return (
    <label>
      {props.label}
      {props.multiline ? (
        <textarea rows={3} value={props.value} onInput={onInput} data-testid={props.testId} />
      ) : (
        <input value={props.value} onInput={onInput} data-testid={props.testId} />
      )}
    </label>
  );
}

/** The work a form's values go to: true when something was written. */
type Apply<V> = (values: V) => Promise<boolean>;

/** Sends the values to `apply` and closes with its answer; a failure stays in the form. */
function useApply<V>(apply: Apply<V>, done: (written: boolean) => void) {
  const { busy, error, setError, submit } = useSubmit();
  const confirm = (values: V) => void submit(async () => done(await apply(values)));
  return { busy, error, dismiss: () => setError(null), confirm };
}

function Buttons(props: { onCancel: () => void; label: string; busy: boolean; error: string | null; onDismiss: () => void }): JSX.Element {
  return (
    <>
      <ErrorText error={props.error} testId="dialog-error" onDismiss={props.onDismiss} />
      <div class="dialog-buttons">
        <button type="button" onClick={props.onCancel}>Cancel</button>
        <button type="submit" class="primary" data-testid="dialog-ok" disabled={props.busy}>{props.label}</button>
      </div>
    </>
  );
}

export interface MetadataValues {
  alias: string;
  description: string;
  tags: string;
}

function MetadataDialog(props: { name: string; initial: MetadataValues; apply: Apply<MetadataValues>; done: (written: boolean) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const form = useApply(props.apply, props.done);
  const set = (key: keyof MetadataValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title={`Details of ${props.name}`} onClose={() => props.done(false)} testId="metadata-dialog">
      <form onSubmit={(e) => { e.preventDefault(); form.confirm(values); }}>
        <Field label="Alias" value={values.alias} onInput={set("alias")} testId="metadata-alias" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="metadata-description" multiline />
        <Field label="Tags (comma-separated)" value={values.tags} onInput={set("tags")} testId="metadata-tags" />
        <Buttons onCancel={() => props.done(false)} label="Save" busy={form.busy} error={form.error} onDismiss={form.dismiss} />
      </form>
    </Dialog>
  );
}

export function askMetadata(name: string, initial: MetadataValues, apply: Apply<MetadataValues>): Promise<boolean> {
  return mount((done) => <MetadataDialog name={name} initial={initial} apply={apply} done={done} />);
}

export interface FolderValues {
  name: string;
  description: string;
  tags: string;
  color: string;
  icon: string;
}

function FolderDialog(props: { initial: FolderValues; apply: Apply<FolderValues>; done: (written: boolean) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const form = useApply(props.apply, props.done);
  const set = (key: keyof FolderValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title="Folder settings" onClose={() => props.done(false)} testId="folder-settings-dialog">
      <form onSubmit={(e) => { e.preventDefault(); form.confirm(values); }}>
        <Field label="Name" value={values.name} onInput={set("name")} testId="folder-name" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="folder-description" multiline />
        <Field label="Tags (comma-separated)" value={values.tags} onInput={set("tags")} testId="folder-tags" />
        <Field label="Color" value={values.color} onInput={set("color")} testId="folder-color" />
        <Field label="Icon" value={values.icon} onInput={set("icon")} testId="folder-icon" />
        <Buttons onCancel={() => props.done(false)} label="Save" busy={form.busy} error={form.error} onDismiss={form.dismiss} />
      </form>
    </Dialog>
  );
}

export function askFolderSettings(initial: FolderValues, apply: Apply<FolderValues>): Promise<boolean> {
  return mount((done) => <FolderDialog initial={initial} apply={apply} done={done} />);
}

export interface MarkerValues {
  color: string;
  label: string;
  description: string;
}

/** The colours a marker can have, by the name stored. */
export const markerColors = ["red", "orange", "yellow", "green", "blue", "purple", "gray"] as const;

function MarkerDialog(props: { name: string; initial: MarkerValues; apply: Apply<MarkerValues>; done: (written: boolean) => void }): JSX.Element {
  const [values, setValues] = useState(props.initial);
  const form = useApply(props.apply, props.done);
  const set = (key: keyof MarkerValues) => (v: string) => setValues((old) => ({ ...old, [key]: v }));
  return (
    <Dialog title={`Mark ${props.name}`} onClose={() => props.done(false)} testId="marker-dialog">
      <form onSubmit={(e) => { e.preventDefault(); form.confirm(values); }}>
        <label>
          Colour
          <select
            data-testid="marker-color"
            value={values.color}
            onChange={(e) => set("color")((e.currentTarget as HTMLSelectElement).value)}
          >
            {markerColors.map((c) => (
              <option key={c} value={c}>{c}</option>
            ))}
          </select>
        </label>
        <Field label="Label" value={values.label} onInput={set("label")} testId="marker-label" />
        <Field label="Description" value={values.description} onInput={set("description")} testId="marker-description" multiline />
        <Buttons onCancel={() => props.done(false)} label="Mark" busy={form.busy} error={form.error} onDismiss={form.dismiss} />
      </form>
    </Dialog>
  );
}

export function askMarker(name: string, initial: MarkerValues, apply: Apply<MarkerValues>): Promise<boolean> {
  return mount((done) => <MarkerDialog name={name} initial={initial} apply={apply} done={done} />);
}
