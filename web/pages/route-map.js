// Page of the route /route-map: not part of this build yet.
import { unavailablePage } from '../shared/unavailable-page.js';

export function render() {
  return unavailablePage('sidebar.route_map');
}
