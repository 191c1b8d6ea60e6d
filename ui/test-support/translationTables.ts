// Every translation table at once, for the tests that read them all (the
// program loads each one when its language is first needed).
import type { Language, Table } from "../shell/i18n";
import { es } from "../i18n/es";
import { fr } from "../i18n/fr";
import { hi } from "../i18n/hi";
import { id } from "../i18n/id";
import { it } from "../i18n/it";
import { pt } from "../i18n/pt";
import { sv } from "../i18n/sv";

export const tables: Readonly<Record<Exclude<Language, "en">, Table>> = { fr, es, pt, it, sv, id, hi };
