import { test } from 'node:test';
import assert from 'node:assert/strict';
import { generate } from '../../bench/generate.js';

// The benches and tests compare like with like only if each generated item is one item:
// two blocks with one id are one block to the merge, the undo and the views.
test('a twenty-year record holds no two items of a kind with the same id, and its links lead somewhere', () => {
  const db = generate(20);
  assert.ok(db.blocks.length > 70000, `a twenty-year record: ${db.blocks.length} blocks`);
  for (const [kind, items] of Object.entries(db)) {
    if (!Array.isArray(items)) continue;
    const ids = items.map((x) => x?.id).filter(Boolean);
    assert.equal(new Set(ids).size, ids.length, `${kind}: ${ids.length - new Set(ids).size} ids given twice`);
  }
  const tasks = new Set(db.tasks.map((t) => t.id));
  const blocks = new Set(db.blocks.map((b) => b.id));
  assert.ok(db.blocks.every((b) => !b.taskId || tasks.has(b.taskId)), 'a block names a task that is not there');
  assert.ok(db.events.every((e) => !e.blockId || blocks.has(e.blockId)), 'an entry names a block that is not there');
});
