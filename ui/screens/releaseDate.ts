// The application version is the build's UTC moment written as
// year.(month*100+day).(hour*100+minute); this reads it back.
import { currentLanguage } from "../shell/i18n";

const versionForm = /^(\d{4})\.(\d{3,4})\.(\d{1,4})$/;

export function releaseDate(version: string): Date | null {
  const match = versionForm.exec(typeof version === "string" ? version : "");
  if (!match) return null;
  const [year, monthDay, hourMinute] = match.slice(1).map(Number);
  const moment = new Date(0);
  // Set field by field: Date.UTC would move years below 100 into the 1900s.
  // Out-of-range values roll over as the calendar does (day 0 = last of the month before).
  moment.setUTCFullYear(year, Math.floor(monthDay / 100) - 1, monthDay % 100);
  moment.setUTCHours(Math.floor(hourMinute / 100), hourMinute % 100, 0, 0);
  return moment;
}

// Day as a number, full month name, year, in the local time zone and the interface language.
export function formatReleaseDate(moment: Date, language: string = currentLanguage(), timeZone?: string): string {
  return moment.toLocaleDateString(language, { day: "numeric", month: "long", year: "numeric", timeZone });
}
