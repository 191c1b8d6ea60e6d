// Where the translation tables come from. The page's entry module imports this
// once; each table is then loaded the first time its language is needed (the
// language the window opens in, before the first render, or one chosen later),
// so the page holds only the tables it shows. English needs no table.
import { registerTableLoader, type Language, type Table } from "../shell/i18n";

export const tableLoaders: Readonly<Record<Exclude<Language, "en">, () => Promise<Table>>> = {
  fr: () => import("./fr").then((module) => module.fr),
  es: () => import("./es").then((module) => module.es),
  pt: () => import("./pt").then((module) => module.pt),
  it: () => import("./it").then((module) => module.it),
  sv: () => import("./sv").then((module) => module.sv),
  id: () => import("./id").then((module) => module.id),
  hi: () => import("./hi").then((module) => module.hi),
};

for (const [code, load] of Object.entries(tableLoaders)) registerTableLoader(code as Language, load);
