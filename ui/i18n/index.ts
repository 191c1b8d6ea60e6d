// Installs the translation tables. The page's entry module imports this once,
// before the first render; English needs no table.
import { registerTranslations, type Language, type Table } from "../shell/i18n";
import { es } from "./es";
import { fr } from "./fr";
import { hi } from "./hi";
import { id } from "./id";
import { it } from "./it";
import { pt } from "./pt";
import { sv } from "./sv";

export const tables: Readonly<Record<Exclude<Language, "en">, Table>> = { fr, es, pt, it, sv, id, hi };

for (const [code, table] of Object.entries(tables)) registerTranslations(code as Language, table);
