// Saves of one document run one after another: a save begun while another is writing waits for
// it, so it starts from the text the first one wrote rather than the one both began from.

/** A runner that starts each save given to it once the one before it has ended. */
export function serialSaves(): (save: () => Promise<boolean>) => Promise<boolean> {
  let last: Promise<unknown> = Promise.resolve();
  return (save) => {
    const next = last.then(save, save);
    last = next.catch(() => undefined);
    return next;
  };
}
