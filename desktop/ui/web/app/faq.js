// @ts-check
// The help text ("vendor/faq.md") as the help drawer reads it: topics of
// questions for this app, each with its lines, blocks and search words.
//
// parseFaq(text) -> [{title, entries: [{title, lines, blocks, tags, search}]}]
//   lines: the entry's lines as written; blocks: {kind: "p" | "bullet" |
//   "step", text} with paragraph lines joined; search: title, lines and tags
//   in lower case. Entries marked for another client are left out, and so are
//   topics left without entries.
// searchFaq(topics, query) -> the same shape, only the entries holding every
//   word of the query, best first within each topic; [] for no words.
export function parseFaq(text) {
  const lines = String(text == null ? "" : text).replace(/<!--[\s\S]*?-->/g, "").split("\n").map((l) => l.trimEnd());
  const topics = [];
  let entry = null;

  function finish() {
    if (!entry) return;
    const applies = entry.applies;
    if (!applies || applies === "app") {
      const { title, lines: kept, blocks, tags } = entry;
      const search = [title, ...kept, tags].join(" ").toLowerCase();
      topics[topics.length - 1].entries.push({ title, lines: kept, blocks, tags, search });
    }
    entry = null;
  }

  for (const line of lines) {
    if (line.startsWith("## ")) {
      finish();
      topics.push({ title: line.slice(3).trim(), entries: [] });
      continue;
    }
    if (line.startsWith("### ")) {
      finish();
      if (topics.length) entry = { title: line.slice(4).trim(), lines: [], blocks: [], tags: "", applies: "", para: false };
      continue;
    }
    if (!entry) continue;
    if (/^tags:/i.test(line)) {
      entry.tags = line.slice(5).trim();
      continue;
    }
    if (/^applies to:/i.test(line)) {
      entry.applies = line.split(":")[1].trim().toLowerCase();
      continue;
    }
    entry.lines.push(line);
    const blocks = entry.blocks;
    const step = /^\d+\. /.exec(line);
    if (line.startsWith("- ")) {
      blocks.push({ kind: "bullet", text: line.slice(2).trim() });
      entry.para = false;
    } else if (step) {
      blocks.push({ kind: "step", text: line.slice(step[0].length).trim() });
      entry.para = false;
    } else if (!line.trim()) {
      entry.para = false;
    } else if (entry.para) {
      blocks[blocks.length - 1].text += " " + line.trim();
    } else {
      blocks.push({ kind: "p", text: line.trim() });
      entry.para = true;
    }
  }
  finish();
  return topics.filter((t) => t.entries.length > 0);
}

export function searchFaq(topics, query) {
  const words = String(query == null ? "" : query).trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  const found = [];
  for (const topic of topics) {
    const hits = [];
    topic.entries.forEach((e, i) => {
      if (!words.every((w) => e.search.includes(w))) return;
      const title = e.title.toLowerCase();
      const tags = e.tags.toLowerCase();
      const score = words.reduce((sum, w) => sum + (title.includes(w) ? 4 : tags.includes(w) ? 2 : 1), 0);
      hits.push({ e, i, score });
    });
    hits.sort((a, b) => b.score - a.score || a.i - b.i);
    if (hits.length) found.push({ title: topic.title, entries: hits.map((h) => h.e) });
  }
  return found;
}
