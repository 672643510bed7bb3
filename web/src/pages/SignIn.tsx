// The sign-in screen shown while an access password is set and this browser has no session.
import { useState } from "react";
import { message, post } from "../lib/api";
import { Button, ErrorNote } from "../components/ui";

export function SignIn(props: { onSignedIn: () => void }) {
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  return (
    <div className="signin">
      <form
        className="signin-box"
        aria-label="Sign in"
        onSubmit={(e) => {
          e.preventDefault();
          setBusy(true);
          setError("");
          post("/api/auth/login", { password }).then(
            () => {
              setBusy(false);
              props.onSignedIn();
            },
            (err) => {
              setBusy(false);
              setError(message(err));
            },
          );
        }}
      >
        <div className="brand signin-brand">
          <img src="/favicon.svg" alt="" width={40} height={40} />
          <span>OLVENK</span>
        </div>
        <h1>Sign in to OLVENK</h1>
        {/* one shared password, no user name; the hidden name lets password managers file it */}
        <input type="text" name="username" autoComplete="username" value="OLVENK" readOnly hidden />
        <label htmlFor="signin-password">Access password</label>
        <input
          id="signin-password"
          type="password"
          autoFocus
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <ErrorNote text={error} />
        <Button type="submit" kind="primary" busy={busy} disabled={password === ""}>
          Sign in
        </Button>
      </form>
    </div>
  );
}
