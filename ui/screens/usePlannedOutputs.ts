// What each listed file will become, planned once per file: a progress step
// changes `items` but no item's plan, so plans are kept per item and made
// again only when what they are made from changes.
import { useMemo, useRef } from "preact/hooks";
import type { HardwareEncoders } from "../conversion/engineBridge";
import type { QueueItem } from "../conversion/queue";
import { planResult, type OutputPlan, type Plan } from "../conversion/planning";

interface CachedPlan {
  path: string;
  from: string;
  probe: QueueItem["probe"];
  name: string;
  output: OutputPlan;
}

export function usePlannedOutputs(
  items: readonly QueueItem[],
  plan: Plan,
  encoders: HardwareEncoders | null,
  language: string,
): ReadonlyMap<string, OutputPlan> {
  const planCache = useRef<{ plan: unknown; encoders: unknown; language: unknown; byItem: Map<string, CachedPlan> }>({
    plan: null,
    encoders: null,
    language: null,
    byItem: new Map(),
  });
  return useMemo(() => {
    const cache = planCache.current;
    // the language is part of the rows' texts
    if (cache.plan !== plan || cache.encoders !== encoders || cache.language !== language) {
      Object.assign(cache, { plan, encoders, language, byItem: new Map() });
    }
    const map = new Map<string, OutputPlan>();
    const byItem = new Map<string, CachedPlan>();
    for (const item of items) {
      const hit = cache.byItem.get(item.id);
      const entry =
        hit && hit.path === item.path && hit.from === item.from && hit.probe === item.probe && hit.name === item.name
          ? hit
          : { path: item.path, from: item.from, probe: item.probe, name: item.name,
              output: planResult(item.path, item.from, item.probe, plan, encoders, item.name) };
      byItem.set(item.id, entry);
      map.set(item.id, entry.output);
    }
    cache.byItem = byItem;
    return map;
  }, [items, plan, encoders, language]);
}
