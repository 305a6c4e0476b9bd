"""The soak's printed figures: the members' memory, threads and descriptors,
and the table of the faults by kind."""
import re
import statistics


def usage_line(elapsed, members):
    parts = []
    for m in members:
        u = m.usage()
        parts.append('%s -' % m.name if u is None else '%s %.1f MiB %d thr %d fd' % (m.name, u[0], u[1], u[2]))
    return '[usage +%ds] %s' % (elapsed, ' | '.join(parts))


def _seconds(values):
    if not values:
        return '-'
    return '%.1f / %.1f / %.1f' % (min(values), statistics.median(values), max(values))


def fault_table(results):
    """One row per kind, in the order they first came. A fault "never settled"
    when every member was not back for the settling time in a row before the
    soak gave up on it; members back and pairs heard are counted as it ended."""
    kinds = []
    for r in results:
        if r.name not in kinds:
            kinds.append(r.name)
    head = ('fault', 'n', 'all hear all, s (min / med / max)', 'members back', 'pairs heard', 'e2e at end', 'epoch at end')
    rows = [head]
    for kind in kinds:
        rs = [r for r in results if r.name == kind]
        recovered = [r.recovery for r in rs if r.recovery is not None]
        # Without the epoch, which rises with every change of the room; the last column says whether it was one.
        states = sorted(set(re.sub(r'@\d+', '', s) for r in rs for s in r.states))
        one_epoch = sum(len(r.epochs) == 1 for r in rs)
        unsettled = len(rs) - len(recovered)
        rows.append((kind, str(len(rs)), _seconds(recovered) + (' (%d never settled)' % unsettled if unsettled else ''),
                     '%d/%d' % (sum(r.back for r in rs), sum(r.num_members for r in rs)),
                     '%d/%d' % (sum(r.pairs for r in rs), sum(r.num_pairs for r in rs)),
                     ', '.join(states), '%d/%d on one' % (one_epoch, len(rs))))
    widths = [max(len(row[i]) for row in rows) for i in range(len(head))]
    return '\n'.join(' | '.join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows)


def memory_summary(first, last, members):
    """RSS of each member at the first usage sample kept and at the end, and the growth between."""
    lines = []
    for m in members:
        a, b = first.get(m.name), last.get(m.name)
        if a and b:
            lines.append('%s: %.1f -> %.1f MiB (%+.1f %%)' % (m.name, a, b, 100.0 * (b - a) / a))
    return '; '.join(lines)
