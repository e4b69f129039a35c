// Page of the route /h/channels (Message channels for Hermes Agent): still to come.
import { comingSoonPage } from './coming-soon.js';

export function render() {
  return comingSoonPage('comp.header.page_channels');
}
