// The scene of the demo and of the README pictures: a sphere and a box on a
// checkered floor under a blue sky.
camera { location <0, 2.2, -6> look_at <0, 0.8, 0> angle 48 }
light_source { <4, 8, -5> color rgb 1 }
sky_sphere { pigment { gradient y color_map {
  [0 color rgb <0.95, 0.97, 1>] [0.4 color rgb <0.25, 0.45, 0.85>] } } }
plane { y, 0 pigment { checker color rgb <0.92, 0.9, 0.85>
                               color rgb <0.25, 0.3, 0.45> } }
sphere { <-1.3, 0.9, 0>, 0.9 pigment { color rgb <0.9, 0.2, 0.15> }
         finish { phong 0.7 } }
box { <-0.6, 0, -0.6>, <0.6, 1.2, 0.6> rotate y * 30 translate <1.3, 0, 0.3>
      pigment { color rgb <0.2, 0.7, 0.3> } }
