#include "app/worker.h"

void start_background_work(Display*, Window) {}
