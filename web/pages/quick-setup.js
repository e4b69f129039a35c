// Page of the route /quick-setup: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('sidebar.pillar_quick_setup');
}
