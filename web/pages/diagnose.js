// Page of the route /diagnose: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('sidebar.diagnose');
}
