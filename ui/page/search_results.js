// The result links of a search-results page, as JSON text: at most 8 links in document order, each with
// its address (the engine's redirect wrapper undone) and link text. Any other site gives an empty list.
(() => {
  const hosts = /*@HOSTS@*/[];
  if (!hosts.includes(location.hostname)) return JSON.stringify([]);
  const links = Array.from(document.querySelectorAll('a[data-testid="result-title-a"],a.result__a')).slice(0, 8);
  return JSON.stringify(links.map((a) => {
    let url = a.href;
    try {
      const wrapped = new URL(url).searchParams.get('uddg');
      if (wrapped !== null) url = new URL(wrapped).href;
    } catch (e) {
      // not an address: kept as it is, and the core refuses it
    }
    return { url, title: a.textContent, description: '' };
  }));
})()
