// The desktop program's test driver (KAVELO_TEST_DRIVER=1) seen from Node: each call
// writes `ID<TAB>SOURCE` on the program's input and waits for `ID<TAB>RESULT` (JSON)
// or `ID<TAB>!MESSAGE` on its output.

/**
 * @param {import('node:child_process').ChildProcess} child started with piped input and output
 * @param {number} patience ms before a call without answer fails
 * @returns {(body: string) => Promise<any>} runs an async function body in the main window's page
 */
export function piloter(child, patience) {
  /** @type {Map<string, (line: string) => void>} */
  const waiting = new Map();
  let calls = 0;
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      const tab = line.indexOf('\t');
      waiting.get(line.slice(0, tab))?.(line.slice(tab + 1));
    }
  });
  return (body) => {
    const id = String(++calls);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer from the page to: ${body.slice(0, 200)}`)), patience);
      waiting.set(id, (text) => {
        clearTimeout(timer);
        waiting.delete(id);
        if (text.startsWith('!')) reject(new Error(text.slice(1)));
        else resolve(JSON.parse(text));
      });
      child.stdin.write(`${id}\t${JSON.stringify(body)}\n`);
    });
  };
}
