"""The write half of bench/run: single writes, a large batch and the upgrade of an old-shape
database, each timed as a whole process and interleaved with the sqlite3 shell doing the same
writes on an identical file. Every run starts from the same bytes: the working copies are put
back page by page from the pristine file outside the timed part, and synced, so a commit never
pays for flushing the copy itself."""

import json
import os
import sqlite3
import statistics
import subprocess

FIXTURE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "tamsork-db", "tests", "fixtures", "task_sections.sql")
PAGE = 4096
CHUNK = 1 << 16
WRITE_STATEMENTS = ("INSERT", "UPDATE", "DELETE", "REPLACE")


class Copy:
    """A working copy of a pristine file, put back to the pristine bytes before each run."""

    def __init__(self, pristine, path):
        with open(pristine, "rb") as handle:
            self.bytes = handle.read()
        self.path = path
        with open(path, "wb") as handle:
            handle.write(self.bytes)
            handle.flush()
            os.fsync(handle.fileno())

    def restore(self):
        for extra in ("-journal", "-wal", "-shm"):
            if os.path.exists(self.path + extra):
                os.remove(self.path + extra)
        with open(self.path, "r+b") as handle:
            now = handle.read()
            size = len(self.bytes)
            for start in range(0, size, CHUNK):
                if now[start:start + CHUNK] == self.bytes[start:start + CHUNK]:
                    continue
                for page in range(start, min(start + CHUNK, size), PAGE):
                    if now[page:page + PAGE] != self.bytes[page:page + PAGE]:
                        os.pwrite(handle.fileno(), self.bytes[page:page + PAGE], page)
            if len(now) != size:
                handle.truncate(size)
            handle.flush()
            os.fsync(handle.fileno())


def traced(tool_argv, env, cwd, shim, out):
    """Runs the tool once with the statement trace; returns (statements, write statements,
    ms inside SQLite)."""
    if os.path.exists(out):
        os.remove(out)
    run_env = dict(env, LD_PRELOAD=shim, TAMSORK_SQL_TRACE=out)
    done = subprocess.run(tool_argv, env=run_env, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("exit status %d: %s: %s" % (done.returncode, " ".join(tool_argv),
                                                       done.stderr.strip()))
    rows = []
    with open(out, encoding="utf-8") as handle:
        for line in handle:
            ns, sql = line.rstrip("\n").split("\t", 1)
            rows.append((int(ns), sql.replace("\\n", "\n").replace("\\\\", "\\")))
    writes = [sql for _, sql in rows if sql.lstrip().upper().startswith(WRITE_STATEMENTS)]
    return rows, writes


def transaction_sql(statements):
    return "BEGIN IMMEDIATE;\n" + "".join(s.rstrip().rstrip(";") + ";\n" for s in statements) + \
        "COMMIT;\n"


def added_rows_sql(before, after):
    """INSERT statements for every row of `after` whose id is not in `before`: the rows a
    write added, with their final values."""
    db = sqlite3.connect(after)
    db.execute("ATTACH DATABASE ? AS p", ("file:" + before + "?mode=ro",))
    statements = []
    tables = [name for (name,) in db.execute(
        "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")]
    for table in tables:
        columns = [row[1] for row in db.execute("PRAGMA main.table_info(%s)" % quote_id(table))]
        if "id" not in columns:
            continue
        values = " || ',' || ".join("quote(%s)" % quote_id(c) for c in columns)
        statements += [text for (text,) in db.execute(
            "SELECT 'INSERT INTO %s (%s) VALUES (' || %s || ')' FROM main.%s WHERE id NOT IN"
            " (SELECT id FROM p.%s)" % (quote_id(table), ", ".join(quote_id(c) for c in columns),
                                        values, quote_id(table), quote_id(table), ))]
    db.close()
    return statements


def quote_id(name):
    return '"' + name.replace('"', '""') + '"'


def write_targets(db):
    """Names for the single writes: a mid-sized notebook's active context that has task lists,
    an open top-level task of it and one of its task lists."""
    con = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
    rows = con.execute(
        "SELECT c.id, c.name, p.name, (SELECT COUNT(*) FROM session_context_tasks t"
        " WHERE t.context_id = c.id) AS n FROM session_contexts c JOIN projects p"
        " ON p.id = c.project_id WHERE c.status = 'active' AND EXISTS (SELECT 1 FROM"
        " session_context_task_lists l WHERE l.context_id = c.id) AND EXISTS (SELECT 1 FROM"
        " session_context_tasks t WHERE t.context_id = c.id AND t.status = 'open' AND"
        " t.list_id IS NULL) ORDER BY n, c.id").fetchall()
    context_id, context, notebook, tasks = rows[len(rows) // 2]
    task = con.execute("SELECT id FROM session_context_tasks WHERE context_id = ? AND status ="
                       " 'open' AND list_id IS NULL ORDER BY order_index LIMIT 1",
                       (context_id,)).fetchone()[0]
    task_list = con.execute("SELECT id FROM session_context_task_lists WHERE context_id = ?"
                            " ORDER BY order_index LIMIT 1", (context_id,)).fetchone()[0]
    con.close()
    return {"context": context, "notebook": notebook, "tasks": tasks, "task": task,
            "list": task_list}


def make_old_shape(path, tasks):
    """An old-shape database (the task-sections fixture's tables and rows) grown to `tasks`
    context tasks in 2,000 contexts with two sections each."""
    with open(FIXTURE, encoding="utf-8") as handle:
        fixture = handle.read()
    contexts = 2000
    grow = """
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %(c)d)
INSERT INTO session_contexts (id, project_id, name, status, tab_order, created_at, updated_at)
SELECT printf('c%%07d', i), '11000000-0000-4000-8000-000000000001', 'Context ' || i,
       CASE i %% 3 WHEN 0 THEN 'completed' ELSE 'active' END, NULL, 100 + i, 200 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %(s)d)
INSERT INTO session_context_task_sections
SELECT printf('s%%07d', i), printf('c%%07d', (i - 1) / 2 + 1), 'Section ' || i, i %% 2, i %% 2,
       100 + i, 200 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %(t)d)
INSERT INTO session_context_tasks
SELECT printf('t%%08d', i), printf('c%%07d', i %% %(c)d + 1),
       'Task ' || i || ' of the generated old shape',
       CASE WHEN i %% 3 = 0 THEN 'Some words describing task ' || i END,
       CASE i %% 4 WHEN 0 THEN 'completed' WHEN 1 THEN 'doing' ELSE 'open' END,
       CASE WHEN i %% 4 = 0 THEN '2024-02-01T10:00:00Z' END, i / %(c)d, NULL,
       '2024-01-01T10:00:00Z', '2024-01-02T10:00:00Z', CASE WHEN i %% 5 = 0 THEN 'chore' END,
       CASE WHEN i %% 2 = 0 THEN printf('s%%07d', (i %% %(c)d) * 2 + 1 + (i / 2) %% 2) END
FROM n;
COMMIT;
""" % {"c": contexts, "s": contexts * 2, "t": tasks}
    subprocess.run(["sqlite3", path], input=fixture + grow, text=True, check=True,
                   stdout=subprocess.DEVNULL)


def copy_rows_sql(path):
    """The shell's baseline for an upgrade: every table of the old file rebuilt (its rows
    copied into a new table, the old one dropped, the copy renamed, its indexes made again),
    in one transaction."""
    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    tables = con.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND"
                         " name NOT LIKE 'sqlite_%'").fetchall()
    indexes = con.execute("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT"
                          " NULL").fetchall()
    con.close()
    out = ["PRAGMA foreign_keys = OFF;", "BEGIN IMMEDIATE;"]
    for name, sql in tables:
        copy = quote_id(name + "_copy")
        out.append(sql.replace(sql.split("(", 1)[0], "CREATE TABLE " + copy + " ", 1) + ";")
        out.append("INSERT INTO %s SELECT * FROM %s;" % (copy, quote_id(name)))
        out.append("DROP TABLE %s;" % quote_id(name))
        out.append("ALTER TABLE %s RENAME TO %s;" % (copy, quote_id(name)))
    out += [sql + ";" for (sql,) in indexes]
    out.append("COMMIT;")
    return "\n".join(out) + "\n"


def run_writes(args, tool, traceable, shim, env, home, db, spawn_time):
    """Times the writes; returns their summary rows. `traceable` is the same tool on the
    shared libraries, which the statement trace can see into."""
    work = os.path.join(home, "writes")
    os.makedirs(os.path.join(work, ".tamsork"))
    tool_db = os.path.join(work, ".tamsork", "tamsork.db")
    shell_db = os.path.join(work, "shell.db")
    trace = os.path.join(work, "trace.tsv")
    tool_copy = Copy(db, tool_db)
    shell_copy = Copy(db, shell_db)
    wenv = dict(env, HOME=work)
    t = write_targets(db)
    nb = ["--notebook", t["notebook"]]
    print()
    print("writes on notebook %r, context %r (%d tasks), task %s, list %s" % (
        t["notebook"], t["context"], t["tasks"], t["task"], t["list"]))
    singles = [
        ("add-task", ["add-task", t["context"], "--title", "Bench task"] + nb),
        ("set-task-status", ["set-task-status", t["task"], "completed", "--context",
                             t["context"]] + nb),
        ("move-task", ["move-task", t["task"], "--context", t["context"], "--to-list",
                       t["list"]] + nb),
        ("add-note", ["add-note", t["context"], "--title", "Bench note"] + nb),
        ("create-context", ["create-context", "Bench context", "--no-folder"] + nb),
    ]
    # Batches of each size: alternately add-task and add-note on the context.
    for size in args.batch_ops:
        batch_file = os.path.join(work, "batch-%d.json" % size)
        ops = []
        for i in range(size // 2):
            ops.append({"op": "add-task", "title": "Batch task %d" % (i + 1)})
            ops.append({"op": "add-note", "title": "Batch note %d" % (i + 1)})
        with open(batch_file, "w", encoding="utf-8") as out:
            json.dump(ops, out)
        singles.append(("batch of %d ops" % len(ops),
                        ["batch", t["context"], "--file", batch_file] + nb))
    summary = []
    print("%-28s %4s %6s %6s %9s %9s %7s %9s  %s" % (
        "write (medians)", "runs", "stmts", "writes", "tool ms", "sqlite3", "ratio",
        "in sqlite", "targets: single <= 1.5x, batch of 1,000 <= 2x"))
    for label, tool_args in singles:
        is_batch = label.startswith("batch")
        tool_copy.restore()
        rows, writes = traced([traceable] + tool_args, wenv, work, shim, trace)
        in_sqlite = sum(ns for ns, _ in rows) / 1e6
        if is_batch:
            # The shell inserts the rows the batch left, in one transaction.
            baseline = transaction_sql(added_rows_sql(db, tool_db))
        else:
            baseline = transaction_sql(writes)
        script = os.path.join(work, "baseline.sql")
        with open(script, "w", encoding="utf-8") as out:
            out.write(baseline)
        shell_argv = ["sqlite3", shell_db, ".read " + script]
        samples = {"tool": [], "sqlite3": []}
        runs = args.write_runs
        for r in range(runs):
            tool_copy.restore()
            wall, _ = spawn_time([tool] + tool_args, wenv, work)
            samples["tool"].append(wall)
            shell_copy.restore()
            wall, _ = spawn_time(shell_argv, wenv, work)
            samples["sqlite3"].append(wall)
            if is_batch and wall + samples["tool"][-1] > args.budget * 1000 / 2:
                break
        tool_ms = statistics.median(samples["tool"])
        base_ms = statistics.median(samples["sqlite3"])
        ratio = tool_ms / base_ms
        met = ratio <= (2.0 if is_batch else 1.5)
        print("%-28s %4d %6d %6d %9.2f %9.2f %6.1fx %9.1f  %s" % (
            label, len(samples["tool"]), len(rows), len(writes), tool_ms, base_ms, ratio,
            in_sqlite, "met" if met else "MISSED"))
        summary.append({"write": label, "runs": len(samples["tool"]), "statements": len(rows),
                        "write_statements": len(writes), "tool_ms": tool_ms,
                        "sqlite3_ms": base_ms, "ratio": ratio, "in_sqlite_ms": in_sqlite,
                        "samples_ms": samples})

    # Growth: the largest batch against the smallest, in time (a linear batch grows with its
    # operations, 10x for 10x as many).
    batches = [row for row in summary if row["write"].startswith("batch")]
    if len(batches) > 1:
        small, large = batches[0], batches[-1]
        growth = large["tool_ms"] / small["tool_ms"]
        allowed = float(large["write"].split()[2]) / float(small["write"].split()[2])
        print("%-28s %4s %6s %6s %9.2f %9.2f %6.1fx %9s  %s" % (
            "batch growth", "", "", "", large["tool_ms"], small["tool_ms"], growth, "",
            "met (<= %gx)" % allowed if growth <= allowed else "MISSED (> %gx)" % allowed))
        summary.append({"write": "batch growth", "large_ms": large["tool_ms"],
                        "small_ms": small["tool_ms"], "ratio": growth, "allowed": allowed})

    if args.skip_upgrade:
        return summary

    # The upgrade: the tool's first opening of an old-shape file against the shell copying
    # the same rows.
    old = os.path.join(work, "old.db")
    make_old_shape(old, args.upgrade_tasks)
    old_tool = Copy(old, os.path.join(work, "upgrade.db"))
    old_shell = Copy(old, os.path.join(work, "upgrade-shell.db"))
    script = os.path.join(work, "copy.sql")
    with open(script, "w", encoding="utf-8") as out:
        out.write(copy_rows_sql(old))
    tool_argv = [tool, "--db", old_tool.path, "list-notebooks"]
    shell_argv = ["sqlite3", old_shell.path, ".read " + script]
    samples = {"tool": [], "sqlite3": []}
    rows = None
    for r in range(args.upgrade_runs):
        for leftover in os.listdir(work):
            if leftover.startswith("upgrade.db") and leftover != "upgrade.db":
                os.remove(os.path.join(work, leftover))
        old_tool.restore()
        if rows is None:
            rows, _ = traced([traceable] + tool_argv[1:], wenv, work, shim, trace)
            for leftover in os.listdir(work):
                if leftover.startswith("upgrade.db") and leftover != "upgrade.db":
                    os.remove(os.path.join(work, leftover))
            old_tool.restore()
        wall, _ = spawn_time(tool_argv, wenv, work)
        samples["tool"].append(wall)
        old_shell.restore()
        wall, _ = spawn_time(shell_argv, wenv, work)
        samples["sqlite3"].append(wall)
    tool_ms = statistics.median(samples["tool"])
    base_ms = statistics.median(samples["sqlite3"])
    ratio = tool_ms / base_ms
    label = "upgrade, %d old tasks" % args.upgrade_tasks
    print("%-28s %4d %6d %6s %9.2f %9.2f %6.1fx %9.1f  %s" % (
        label, len(samples["tool"]), len(rows), "", tool_ms, base_ms, ratio,
        sum(ns for ns, _ in rows) / 1e6, "met" if ratio <= 3.0 else "MISSED"))
    summary.append({"write": label, "runs": len(samples["tool"]), "statements": len(rows),
                    "tool_ms": tool_ms, "sqlite3_ms": base_ms, "ratio": ratio,
                    "samples_ms": samples})
    return summary
