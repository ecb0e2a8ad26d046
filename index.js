'use strict';
// Loads the built addon and exports its TarvoSync class.
const path = require('path');

const buildDir = process.env.TARVO_BUILD_DIR || path.join(__dirname, 'build');
const addon = require(path.join(buildDir, 'Release', 'addon.node'));

module.exports = { TarvoSync: addon.TarvoSync };
