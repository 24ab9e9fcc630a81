shader_type sky;

// The abyssal sky of the cell interior: the abyss below, high water above,
// brightened toward `sun_axis`.
uniform vec3 abyss : source_color = vec3(0.008, 0.04, 0.063);
uniform vec3 high_water : source_color = vec3(0.024, 0.125, 0.16);
uniform vec3 sun_axis = vec3(-0.56, 0.46, -0.69);

void sky() {
  float up = clamp(EYEDIR.y * 0.5 + 0.5, 0.0, 1.0);
  float glow = pow(max(dot(EYEDIR, normalize(sun_axis)), 0.0), 6.0);
  COLOR = mix(abyss, high_water, up) + high_water * glow * 0.5;
}
