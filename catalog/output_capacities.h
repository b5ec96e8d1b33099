/* Capacities of the three output buffers the host program hands _StartAssist, terminating zero
   included: the module's promise to its host and the bounds the entry parser writes within,
   defined here once. C as well as C++, since the exported header takes them from here. */
#pragma once

enum {
  kAssistAbstractCapacity = 799,
  kAssistKeywordsCapacity = 198,
  kAssistTitleCapacity = 199,
};
