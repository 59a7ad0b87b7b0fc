#include "lib/run.h"

int main() {
    tarnwell::run();
}
