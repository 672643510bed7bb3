// Work on several records at once: a selection that grows by shift-click ranges, and calls made
// one after another with each record's answer kept.

// The selection after a click on id (checked: its new state). A shift-click sets every record
// between the previous click (the anchor) and this one, in the order shown, to the same state;
// a plain click changes only id.
export function clickSelect(order: string[], selected: ReadonlySet<string>, id: string, checked: boolean, shift: boolean, anchor: string | null): Set<string> {
  const out = new Set(selected);
  const a = anchor === null ? -1 : order.indexOf(anchor);
  const b = order.indexOf(id);
  const ids = shift && a >= 0 && b >= 0 ? order.slice(Math.min(a, b), Math.max(a, b) + 1) : [id];
  for (const x of ids) {
    if (checked) out.add(x);
    else out.delete(x);
  }
  return out;
}

export interface BulkResult {
  id: string;
  error?: string;
}

// Runs fn for each id in turn (so a naming sequence is taken in order and the server is asked
// one thing at a time); a refusal is kept with its id and the rest go on.
export async function runEach(ids: string[], fn: (id: string) => Promise<unknown>, onDone?: (n: number) => void): Promise<BulkResult[]> {
  const out: BulkResult[] = [];
  for (const id of ids) {
    try {
      await fn(id);
      out.push({ id });
    } catch (e) {
      out.push({ id, error: e instanceof Error ? e.message : String(e) });
    }
    onDone?.(out.length);
  }
  return out;
}
