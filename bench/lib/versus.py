"""Compares the rows of one Google Benchmark JSON output with their own references.

Usage: versus.py RESULT.json SUMMARY.tsv

A row names its reference in its label: "vs Ref_Name" and, where a goal was
set, "goal N" (the largest ratio wanted); a row naming several references
("vs Ref_A goal N, vs Ref_B") is compared with each, one line per reference;
"vs Ref_A on COUNTER" compares that counter (smaller is better) instead. The reference is the row of that
name with the same arguments (else the first row of that name). The ratio is
the kit's time over the reference's for the same work: by throughput where
both report one (bytes, items or a goodput counter), by real time per
iteration where neither does. Prints one line per row
and appends every compared row to SUMMARY.tsv. Exits 1 when a row reported an
error (a benchmark that could not check its work), names a reference that
did not run, or cannot be compared with it.
"""
import json
import re
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def rate(row):
    if row.get("bytes_per_second"):
        return row["bytes_per_second"], "MiB/s"
    if row.get("items_per_second"):
        return row["items_per_second"], "items/s"
    if row.get("goodput_MBps"):
        return row["goodput_MBps"], "MB/s goodput"
    return None, None


def shown(row):
    value, unit = rate(row)
    if unit == "MiB/s":
        return "%.1f MiB/s" % (value / 1048576.0)
    if unit:
        return "%.4g %s" % (value, unit)
    return "%.4g ms" % (row["real_time"] * TO_NS[row["time_unit"]] / 1e6)


def args_of(name):
    return [p for p in name.split("/")[1:] if not re.match(r"^(real_time|manual_time|iterations:|min_time:|repeats:|threads:)", p)]


def compare(rows, row, ref_name, goal, out, counter=None):
    """Prints and keeps one row against one reference (by `counter`, a value
    where smaller is better, when one is named); False when it cannot."""
    refs = [r for r in rows if r["name"].split("/")[0] == ref_name and not r.get("error_occurred")]
    same = [r for r in refs if args_of(r["name"]) == args_of(row["name"])]
    ref = (same or refs or [None])[0]
    if ref is None:
        print("%-52s no reference %s ran" % (row["name"], ref_name))
        return False
    kit_rate, kit_unit = rate(row)
    ref_rate, ref_unit = rate(ref)
    if counter:
        if not row.get(counter) or not ref.get(counter):
            print("%-52s no counter %s on both sides (%s)" % (row["name"], counter, ref["name"]))
            return False
        ratio = row[counter] / ref[counter]
        kit_shown, ref_shown = "%.4g %s" % (row[counter], counter), "%.4g %s" % (ref[counter], counter)
    elif kit_unit and kit_unit == ref_unit:
        ratio = ref_rate / kit_rate
        kit_shown, ref_shown = shown(row), shown(ref)
    elif not kit_unit and not ref_unit:
        ratio = (row["real_time"] * TO_NS[row["time_unit"]]) / (ref["real_time"] * TO_NS[ref["time_unit"]])
        kit_shown, ref_shown = shown(row), shown(ref)
    else:
        # One side reports a rate and the other none: their times are of different work.
        print("%-52s not comparable with %s (rate on one side only)" % (row["name"], ref["name"]))
        return False
    met = "-" if goal == "-" else ("yes" if ratio <= float(goal) else "NO")
    print("%-52s %20s %20s %7.2fx %6s %4s  %s" % (row["name"], kit_shown, ref_shown, ratio, goal, met, ref["name"]))
    out.append("\t".join([row["name"], kit_shown, "%s (%s)" % (ref_shown, ref["name"]), "%.2f" % ratio, goal, met]))
    return True


def main():
    rows = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    ok = True
    out = []
    print("%-52s %20s %20s %8s %6s %4s  %s" % ("benchmark", "kit", "reference", "ratio", "goal", "met", "against"))
    for row in rows:
        if row.get("error_occurred"):
            print("%-52s ERROR: %s" % (row["name"], row.get("error_message", "")))
            ok = False
            continue
        for m in re.finditer(r"\bvs (Ref_\w+)(?: on (\w+))?(?: goal ([0-9.]+))?", row.get("label", "")):
            ok = compare(rows, row, m.group(1), m.group(3) or "-", out, m.group(2)) and ok
    with open(sys.argv[2], "a") as f:
        for line in out:
            f.write(line + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
