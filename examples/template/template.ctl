# Template: the smallest control file for a first basin of one's own.
# Every section below must be present; a module is switched off by a flow
# control of 0 (its section then holds just "0" and the time step).
# Switched on: station interpolation, Hamon evapotranspiration, degree-day
# snow, the soil water with runoff concentration, and channel routing.
# Run it from this directory:  mpirun -np 2 ../../build/velmo template.ctl
# docs/control-file.md (top folder) explains every line.
$set $out = output/
$set $in = ./

[output_interval]
90      # progress report every 90 steps
0       # no warnings about stations outside the search radius
1       # routed discharge in m3/s
1440    # minutes from a record's date to the end of its step: daily records dated at 0 h
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out

[output_list]
0

[coordinates]
47.0    # latitude
10.5    # longitude
15      # reference meridian of the data's time zone
0       # time shift of data time to local time

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
4
$in//zones.asc zonegrid_soilmodel fillcode = 0
none.asc landuse fillcode = 0 readcode = 0 defaultValue = 1       # one land use everywhere
none.asc soil_types fillcode = 0 readcode = 0 defaultValue = 1    # one soil everywhere
$in//flow_times.asc flow_times fillcode = 0                        # [s] to the subbasin's outlet

[variable_grids]
1
albedo.asc albedo 0 0.2   # file, grid name, fill code, start value: the land-use table needs it
0       # write code: not written
0       # readgrid 0: not read

[model_time]
0       # start hour
1       # start day
1       # start month
2001    # start year
0       # end hour
31      # end day
3       # end month
2001    # end year

[region_transition_distance]
1000

[soil_surface_groundwater_substeps]
1

[ExternalCoupling]
0

[SpinUp]
0

[substance_transport]
0

[landuse_table]
1
1 grassland method VariableDayCount {
  JulDays = 1 135 180 280 366;
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
  Albedo = 0.25 0.20 0.18 0.20 0.25;
  rsc = 80 70 60 70 80;
  LAI = 0.5 1.0 2.5 1.5 0.5;
  Z0 = 0.02 0.03 0.05 0.04 0.02;
  VCF = 0.6 0.7 0.9 0.8 0.6;
  RootDepth = 0.2 0.25 0.3 0.3 0.2;
  AltDep = 0 0 0 0 0;
}

[multilayer_landuse]
1
1 grassland { Landuse_Layers = 1; k_extinct = 0.3; LAI_scale = 10; }

[soil_table]
1
1 loam method MultipleHorizons {
  layers = 2 2 2;
  thickness = 0.1 0.3 0.6;
  ksat = 8e-6 4e-6 1.5e-6;
  theta_sat = 0.45 0.42 0.38;
  theta_res = 0.06 0.06 0.05;
  alpha = 2.5 2.0 1.5;
  Par_n = 1.45 1.40 1.35;
  k_recession = 1.0;
}

[irrigation]
0       # off: no irrigation table
1440

[lake_model]
0

[temperature]
12      # method: nearest station (Thiessen) plus an elevation lapse rate
$in//temperature.dat
-0.006  # lapse rate [degC m-1]
temperature.asc         # result grid
0       # write code: not written
1.0     # scaling factor
temperature.sta 2001    # statistics: every subbasin, every step
100     # nodata: station values outside -100..100 are missing
2       # IDW weight (not used by method 12)
0.5     # IDW fraction (not used)
20000   # maximum distance of a station [m]
0       # anisotropy slope [deg]
1       # anisotropy ratio b/a
-60     # lower limit of results
-60     # replacement below
60      # upper limit of results
60      # replacement above
0       # no scenarios

[precipitation]
1       # method: inverse distance weighting
$in//precipitation.dat
none    # regression file (not used by method 1)
precipitation.asc       # result grid
0       # write code
1.0     # scaling factor
precipitation.sta 2001  # statistics
1000    # nodata
2       # IDW weight (power of the distance)
0.5     # IDW fraction (not used)
20000   # maximum distance of a station [m]
0       # anisotropy slope [deg]
1       # anisotropy ratio b/a
0       # lower limit of results
0       # replacement below
500     # upper limit of results
500     # replacement above
0       # no scenarios

[precipitation_correction]
0       # off
0.5
1
0
1
0

[RegionalSuperposition]
0       # off
1440

[radiation_correction]
0       # off
1440

[evapotranspiration]
1       # on
1440    # time step [min]
2       # method: Hamon (air temperature alone)
1.10 1.10 1.05 1.00 1.00 1.00 1.00 1.00 1.00 1.05 1.10 1.10   # PEC, Jan..Dec
0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20 0.20   # fh (Haude only)
0.5     # coastal factor (Wendling only)
etp.asc         # potential transpiration
0
etp.sta 2001
etr.asc         # real evapotranspiration
0
etr.sta 2001
evap_pot.asc
0
evap_pot.sta 0
evap_real.asc
0
evap_real.sta 0
snow_evap.asc
0
snow_evap.sta 0
eip.asc
0
eip.sta 0
radiation.sta 0
0.23 0.0 0.77 0.0       # radiation coefficients a0..a3
0.072 -0.808 1.749 -0.239  # sunshine duration coefficients CS0..CS3
0.7 0.1         # transmissivity mean and amplitude
1000            # amplitude height scale [m]
7 8 9 10 10 10 10 10 9 8 7 7   # daily temperature amplitude, Jan..Dec [K]
0.6 0.0         # day share of the amplitude, annual variability

[snow_model]
1       # on
1440
1       # method: degree-day
2.0     # transition zone [K]
0.5     # T0R: rain/snow threshold [degC]
0.0     # T0: melt threshold [degC]
0.1     # CWH: liquid water holding capacity [-]
0.05    # CRFR: refreezing coefficient
3.0     # C0: degree-day factor [mm degC-1 d-1]
0.0     # C1
0.0     # C2
0.01    # z0 of snow [m]
1.0     # RMFMIN
2.0     # RMFMAX
0.4     # smallest snow albedo
0.9     # largest snow albedo
rain.asc
0
rain.sta 0
snow.asc
0
snow.sta 0
snowdays.asc
0
snowdays.sta 0
snowage.asc
0
snowage.sta 0
albedo_snow.sta 0
snow_outflow.asc
0
snow_outflow.sta 0
snow_melt.asc
0
snow_melt.sta 0
snow_solid.asc
0
snow_liquid.asc
0
snow_storage.sta 2001   # snow water equivalent [mm]
snow_total.asc
0
0       # readgrid: start without snow

[interception_model]
0       # off
1440

[SiltingUpModel]
0       # off
1440

[unsatzon_model]
1       # on
1440
2       # method: finite differences, fixed step
0       # no interaction with surface water (groundwater module off)
0       # no ponding
0       # no tile drainage
0       # no clay layer
1e-8    # k_sat of a clay layer (not used)
1.5     # ini_gw_level
qdrain.sta 0
gw_depth.sta 0
gw_recharge.sta 0
soil_moisture_root.sta 0
soil_water.sta 2001     # water in the soil profile [mm]
root.sta 0
infiltration_excess.sta 0
ponding.sta 0
qd.sta 2001             # direct runoff [mm]
qi.sta 2001             # interflow [mm]
qb.sta 0
qg.sta 2001             # total runoff [mm]
gwin.sta 0
gwex.sta 0
macropores.sta 0
infiltration.sta 0
sb05.asc
0
soil_water.asc
3       # written at the end of the run
root.asc
0
theta.stack
0
hh.stack
0
hgeo.stack
0
qdown.stack
0
gw_depth.asc
0
gw_theta.asc
0
gw_recharge.asc
0
gw_level.asc
0
qdrain.asc
0
saturation.asc
0
infiltration_excess.asc
0
qd.asc
0
qi.asc
0
baseflow.asc
0
gwin.asc
0
gwex.asc
0
ponding.asc
0
uprise.asc
0
percolation.asc
0
macropores.asc
0
irrigation.asc
0
0 0     # no control cell
qbottom.txt
theta.txt
hhyd.txt
otherdata.txt
etrdetail.txt
interflow.txt
1       # subbasin codes, rising, up to the largest one; then one value per code:
12      # kelsqd: direct runoff storage [h]
60      # kelsqi: interflow storage [h]
1.0     # drainage density
0.8     # kelsqlat [m]: base flow falls to 1/e over this depth
4.0     # Q0: base flow with the table at the surface [mm per step]
0.0     # SnowRunoff_fraction
0       # readgrid: initial soil state from ini_gw_level
storage.ste     # storage content file

[SurfaceRoutingModel]
0       # off
1440

[groundwater_flow]
0       # off: each soil column gives base flow from its own table
1440

[routing_model]
1       # on
1440
1 3000 100 4    # channel tables 1..3000 l s-1 km-2, 100 intervals, 4 sub-steps
qstat.sta 2001  # routed discharge at every subbasin outlet
none.dat        # no observed discharge: no comparison
0       # column descriptors
0       # steps before the efficiency sums start
TG 1 (A= 24.21, f= 1)
end of the routing descriptions

[special_output]
0
1440
