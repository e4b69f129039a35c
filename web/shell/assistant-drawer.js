// Shell entry of the floating assistant button and the error hand-over; the module lives in
// shared/ai-drawer.js, and pages that import the hand-over from here get the same functions.
export {
  getPageContextProvider,
  initAIFab,
  openAIDrawerWithError,
  registerPageContext,
} from '../shared/ai-drawer.js';
