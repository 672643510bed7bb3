// A file upload with a progress bar and the server's answer.
import { type ReactNode, useRef, useState } from "react";
import { message, upload } from "../lib/api";
import { Button, ErrorNote, Progress } from "./ui";

export function UploadButton<T>(props: {
  label: string;
  path: string;
  accept?: string;
  fields?: () => Record<string, string>;
  onDone?: (v: T) => void;
  children?: ReactNode;
  kind?: "primary" | "plain";
}) {
  const input = useRef<HTMLInputElement>(null);
  const [fraction, setFraction] = useState<number | null>(null);
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [abort, setAbort] = useState<(() => void) | null>(null);

  const start = (file: File) => {
    setError("");
    setName(file.name);
    setFraction(0);
    const u = upload<T>(props.path, file, props.fields?.() ?? {}, setFraction);
    setAbort(() => u.abort);
    u.done.then(
      (v) => {
        setFraction(null);
        setAbort(null);
        props.onDone?.(v);
      },
      (e) => {
        setFraction(null);
        setAbort(null);
        setError(message(e));
      },
    );
  };

  return (
    <div className="upload">
      <input
        ref={input}
        type="file"
        accept={props.accept}
        hidden
        aria-label={props.label}
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) start(f);
        }}
      />
      {props.children}
      {fraction === null ? (
        <Button kind={props.kind ?? "plain"} onClick={() => input.current?.click()}>
          {props.label}
        </Button>
      ) : (
        <div className="upload-progress">
          <span className="upload-name">Uploading {name}</span>
          <Progress value={fraction * 100} label={`Uploading ${name}`} />
          <Button small onClick={() => abort?.()}>
            Stop
          </Button>
        </div>
      )}
      <ErrorNote text={error} />
    </div>
  );
}
