#pragma once

// Takes the controller from any state to one whose registers, SPI flash
// master and I2C master can be used.  About 15 seconds.
void bring_up();
