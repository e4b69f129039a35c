// Page of the route /agents: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('comp.header.page_agents');
}
