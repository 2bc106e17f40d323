#!/usr/bin/env node
// Writes static/data/countries-states-cities.json.gz: the offline list of the
// world's countries with their states and cities that the party and bill forms
// check addresses against and that page scripts fill their choice lists from.
//
// Shape: [{"name", "code", "states": [{"name", "code", "cities": [name, ...]}]}]
// Countries in the package's order; every state carries "cities", possibly empty.
// The output is byte-for-byte reproducible (no time stamp in the gzip header).
//
// Usage: node gen-locations.js [output.json.gz]
// The package is looked up beside this script or in NODE_PATH; gen-locations.sh
// installs the pinned version into a temporary folder and runs this.
"use strict";

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { Country, State, City } = require("country-state-city");

const out = process.argv[2] ||
  path.join(__dirname, "..", "static", "data", "countries-states-cities.json.gz");

const countries = Country.getAllCountries().map((c) => ({
  name: c.name,
  code: c.isoCode,
  states: State.getStatesOfCountry(c.isoCode).map((s) => ({
    name: s.name,
    code: s.isoCode,
    cities: City.getCitiesOfState(c.isoCode, s.isoCode).map((x) => x.name),
  })),
}));

const text = JSON.stringify(countries);
const gz = zlib.gzipSync(Buffer.from(text, "utf8"), { level: 9 });
fs.mkdirSync(path.dirname(out), { recursive: true });
const tmp = out + ".tmp";
fs.writeFileSync(tmp, gz);
fs.renameSync(tmp, out);

let states = 0, cities = 0;
for (const c of countries) {
  states += c.states.length;
  for (const s of c.states) cities += s.cities.length;
}
console.log(`${out}: ${countries.length} countries, ${states} states, ${cities} cities, ${gz.length} bytes`);
