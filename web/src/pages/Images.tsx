// Images and ISOs: Windows images with their import progress, and the ISO library.
import { useState } from "react";
import { del, post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import type { Image, ISO, Job } from "../lib/types";
import { bytes, dateTime } from "../lib/format";
import { Badge, Button, ConfirmButton, Dialog, ErrorNote, Listing, PageHead, Panel, Progress, TextField } from "../components/ui";
import { UploadButton } from "../components/upload";

// The running import job of each image, by image ID.
export function importJobs(jobs: Job[]): Map<string, Job> {
  const m = new Map<string, Job>();
  for (const j of jobs) {
    if (j.type === "iso-import" && (j.status === "running" || j.status === "queued") && !m.has(j.ref)) m.set(j.ref, j);
  }
  return m;
}

export function Images() {
  const images = useResource<Image[]>("/api/images", ["image"]);
  const isos = useResource<ISO[]>("/api/isos", ["iso"]);
  const jobs = useResource<Job[]>("/api/jobs", ["job"]);
  const act = useAction();
  const [importing, setImporting] = useState<ISO | null>(null);
  const [rename, setRename] = useState<Image | null>(null);
  const running = importJobs(jobs.data ?? []);
  return (
    <>
      <PageHead title="Images and ISOs" />
      <ErrorNote text={act.error} />
      <Panel title="Windows images">
        <Listing data={images.data} error={images.error} empty="No Windows image yet. Upload a Windows ISO below and import it.">
          {(items) => (
            <table className="table" aria-label="Windows images">
              <thead>
                <tr>
                  <th>Image</th>
                  <th>Status</th>
                  <th>Editions</th>
                  <th>Install image</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((i) => {
                  const job = running.get(i.id);
                  return (
                    <tr key={i.id}>
                      <td>
                        <b>{i.name}</b> {i.default && <Badge status="ok">default</Badge>}
                        <div className="muted small">
                          from {i.sourceIso} · {dateTime(i.created)}
                        </div>
                      </td>
                      <td>
                        <Badge status={i.status} />
                        {i.status === "importing" && job && (
                          <>
                            <Progress value={job.progress} label={`Import of ${i.name}`} />
                            <div className="muted small">{job.message}</div>
                          </>
                        )}
                        {i.error && <div className="error-text small">{i.error}</div>}
                      </td>
                      <td>
                        {(i.editions ?? []).map((e) => (
                          <div key={e.index} className="small">
                            {e.index}: {e.name} <span className="muted">{e.arch}</span>
                          </div>
                        ))}
                      </td>
                      <td>{i.installSize ? bytes(i.installSize) : "—"}</td>
                      <td className="actions">
                        {!i.default && i.status === "ready" && (
                          <Button small onClick={() => act.run(() => put(`/api/images/${i.id}`, { name: "", default: true })).then(images.reload)}>
                            Make default
                          </Button>
                        )}
                        <Button small onClick={() => setRename(i)}>
                          Rename
                        </Button>
                        <ConfirmButton small confirm="Delete image?" run={() => del(`/api/images/${i.id}`)} onDone={images.reload}>
                          Delete
                        </ConfirmButton>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </Listing>
      </Panel>
      <Panel
        title="ISO library"
        actions={
          <>
            <Button busy={act.busy} onClick={() => act.run(() => post<ISO[]>("/api/isos/scan")).then((r) => r && isos.setData(r))}>
              Scan folder
            </Button>
            <UploadButton<ISO> label="Upload ISO" kind="primary" path="/api/isos" accept=".iso" onDone={() => isos.reload()} />
          </>
        }
      >
        <Listing data={isos.data} error={isos.error} empty="No ISOs. Upload one, or copy ISO files into the content folder's “isos” folder and scan.">
          {(items) => (
            <table className="table" aria-label="ISO library">
              <thead>
                <tr>
                  <th>ISO</th>
                  <th>Kind</th>
                  <th>Size</th>
                  <th>Boot menu</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((iso) => (
                  <tr key={iso.id}>
                    <td>
                      <b>{iso.name}</b>
                      <div className="muted small mono">{iso.fileName}</div>
                    </td>
                    <td>
                      <select
                        aria-label={`Kind of ${iso.name}`}
                        value={iso.kind}
                        onChange={(e) => act.run(() => put(`/api/isos/${iso.id}`, { ...iso, kind: e.target.value })).then(isos.reload)}
                      >
                        {["windows", "linux", "utility", "other"].map((k) => (
                          <option key={k} value={k}>
                            {k}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>{bytes(iso.size)}</td>
                    <td>
                      <input
                        type="checkbox"
                        aria-label={`Offer ${iso.name} in the boot menu`}
                        checked={iso.showInMenu}
                        onChange={(e) => act.run(() => put(`/api/isos/${iso.id}`, { ...iso, showInMenu: e.target.checked })).then(isos.reload)}
                      />
                    </td>
                    <td className="actions">
                      {iso.kind === "windows" && (
                        <Button small kind="primary" onClick={() => setImporting(iso)}>
                          Import
                        </Button>
                      )}
                      <ConfirmButton small confirm="Delete ISO?" run={() => del(`/api/isos/${iso.id}`)} onDone={isos.reload}>
                        Delete
                      </ConfirmButton>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Listing>
      </Panel>
      {importing && <ImportDialog iso={importing} onClose={() => setImporting(null)} onDone={images.reload} />}
      {rename && <RenameDialog image={rename} onClose={() => setRename(null)} onDone={images.reload} />}
    </>
  );
}

function ImportDialog(props: { iso: ISO; onClose: () => void; onDone: () => void }) {
  const [name, setName] = useState(props.iso.name);
  const act = useAction();
  return (
    <Dialog title={`Import ${props.iso.name}`} onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          act.run(() => post<Image>(`/api/isos/${props.iso.id}/import`, { name })).then((r) => {
            if (!r) return;
            props.onDone();
            props.onClose();
          });
        }}
      >
        <p className="muted">Copies the boot files and the install image out of the ISO and reads its editions.</p>
        <TextField label="Image name" value={name} onChange={setName} />
        <ErrorNote text={act.error} />
        <div className="form-actions">
          <Button type="submit" kind="primary" busy={act.busy}>
            Import
          </Button>
          <Button onClick={props.onClose}>Cancel</Button>
        </div>
      </form>
    </Dialog>
  );
}

function RenameDialog(props: { image: Image; onClose: () => void; onDone: () => void }) {
  const [name, setName] = useState(props.image.name);
  const act = useAction();
  return (
    <Dialog title="Rename image" onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          act.run(() => put<Image>(`/api/images/${props.image.id}`, { name, default: false })).then((r) => {
            if (!r) return;
            props.onDone();
            props.onClose();
          });
        }}
      >
        <TextField label="Name" value={name} onChange={setName} />
        <ErrorNote text={act.error} />
        <div className="form-actions">
          <Button type="submit" kind="primary" busy={act.busy}>
            Rename
          </Button>
          <Button onClick={props.onClose}>Cancel</Button>
        </div>
      </form>
    </Dialog>
  );
}

