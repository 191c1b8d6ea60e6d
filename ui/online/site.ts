// The vendor's web domain, fixed when the front end is built (VITE_VANTOREL_DOMAIN).
const configured: unknown = import.meta.env.VITE_VANTOREL_DOMAIN;

export const webDomain: string = typeof configured === "string" && configured !== "" ? configured : "vantorel.example";
