import { describe, expect, it } from 'vitest';
import { chooseMapStyle } from './mapStyles';

const BASE = 'veyra://app/index.html';
const TOKEN = 'pk.test-token';

describe('map style choice', () => {
  it.each([
    ['mbstyles_white.json', 'Monochrome White (offline)', 'hsl(185, 0%, 100%)'],
    ['mbstyles_dark.json', 'Monochrome Dark (offline)', '#555'],
    [undefined, 'Monochrome White (offline)', 'hsl(185, 0%, 100%)'],
  ])('without a token, %s gives the offline base map of its theme from the page itself', (styleUrl, name, water) => {
    const choice = chooseMapStyle(styleUrl, '', BASE);
    expect(choice.offline).toBe(true);
    expect(choice.transformRequest).toBeUndefined();
    const style = choice.style as { name: string; layers: { id: string; paint?: Record<string, unknown> }[]; 'font-faces': Record<string, string>; glyphs?: string; sprite?: string };
    expect(style.name).toBe(name);
    expect(style.layers[0]!.paint!['background-color']).toBe(water);
    expect(style['font-faces']).toEqual({ 'Open Sans SemiBold': 'veyra://app/fonts/open-sans-semibold.woff2' });
    // No glyph server and no icon sheet: the renderer has nothing to fetch but the page's own files.
    expect([style.glyphs, style.sprite]).toEqual([undefined, undefined]);
  });

  it('with a token, loads the given style document and sends the token with every request to the map service', () => {
    const choice = chooseMapStyle('mbstyles_white.json', TOKEN, BASE);
    expect(choice.offline).toBe(false);
    expect(choice.style).toBe('mbstyles_white.json');
    const request = (url: string) => (choice.transformRequest!(url, 'Unknown') as { url: string }).url;
    expect(request('mapbox://mapbox.mapbox-terrain-v2,mapbox.mapbox-streets-v8')).toBe(
      `https://api.mapbox.com/v4/mapbox.mapbox-terrain-v2,mapbox.mapbox-streets-v8.json?secure=&access_token=${TOKEN}`,
    );
    expect(request('mapbox://sprites/crew/mono-1@2x.json')).toBe(`https://api.mapbox.com/styles/v1/crew/mono-1/sprite@2x.json?access_token=${TOKEN}`);
    expect(request('mapbox://fonts/crew/DIN Pro Regular,Arial Unicode MS Regular/0-255.pbf')).toBe(
      `https://api.mapbox.com/fonts/v1/crew/DIN%20Pro%20Regular,Arial%20Unicode%20MS%20Regular/0-255.pbf?access_token=${TOKEN}`,
    );
    expect(request('https://a.tiles.mapbox.com/v4/x/1/2/3.vector.pbf')).toBe(`https://a.tiles.mapbox.com/v4/x/1/2/3.vector.pbf?access_token=${TOKEN}`);
    // The page's own files and other hosts never see the token.
    expect(request('veyra://app/mbstyles_white.json')).toBe('veyra://app/mbstyles_white.json');
    expect(request('https://api.mapbox.com.example.org/v4/x.json')).toBe('https://api.mapbox.com.example.org/v4/x.json');
  });

  it("with a token and no style URL, uses the theme's map-service style", () => {
    expect(chooseMapStyle(undefined, TOKEN, BASE).style).toBe('/mbstyles_white.json');
  });
});
