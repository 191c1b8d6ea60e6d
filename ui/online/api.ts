// The page's road to the vendor's server: the back end's `api_post` proxy.
import { invoke } from "../shell/bridge";

export const feedbackPath = "/api/desktop/feedback";
export const eventPath = "/api/desktop/event";

// Any HTTP status is an answer; `body` is null when the reply was empty or not JSON.
export interface ApiResponse {
  status: number;
  body: unknown;
}

// Rejects with the proxy's error text (no connection, no answer, a refused path).
export function apiPost(path: string, body: unknown): Promise<ApiResponse> {
  return invoke<ApiResponse>("api_post", { path, body });
}
