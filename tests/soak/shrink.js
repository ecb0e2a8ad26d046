'use strict';
// Cuts a failing list down: removes runs of items, halving their length,
// while the list still fails; ends with a list from which no single item can
// go. fails(list) resolves true when the list still fails; improved(list) is
// told every shorter list found.
async function shrinkList(list, fails, improved = () => {}) {
  let current = list;
  let chunk = Math.max(1, Math.ceil(current.length / 2));
  for (;;) {
    let removed = false;
    for (let start = 0; start < current.length && current.length > 1;) {
      const candidate = [...current.slice(0, start), ...current.slice(start + chunk)];
      if (await fails(candidate)) {
        current = candidate;
        removed = true;
        improved(current);
      } else {
        start += chunk;
      }
    }
    if (chunk === 1 && !removed) return current;
    chunk = Math.max(1, Math.floor(chunk / 2));
  }
}

module.exports = { shrinkList };
